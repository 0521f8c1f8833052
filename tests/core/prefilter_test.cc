// Tests of the prefilter's translation: which patterns get a byte-mode
// superset (so that searching with and without the engine really differs
// in how it runs), which are left to the matcher alone, and the superset
// of a few pieces.
#include "grep/prefilter.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using corvane::grep::Prefilter;

TEST(Prefilter, TranslatesTheCommonPatternClasses) {
  for (const char* p : {"kmalloc|kzalloc|kcalloc", R"(\w+_lock\()", "(?i)mutex_lock",
                        R"([a-z]+_[a-z]+_[a-z]+\()", R"((?i)\w+lock)", R"(struct \w+ \{)",
                        R"(\p{Greek})", R"((?P<n>a)|b{2,3}?)", R"(x\x{212A}\x41[^\]a-c]\.)"}) {
    EXPECT_TRUE(Prefilter::translate(p, false).has_value()) << p;
    EXPECT_TRUE(Prefilter::translate(p, true).has_value()) << p;
#if defined(CORVANE_HAS_HYPERSCAN)
    EXPECT_NE(Prefilter::build(p, false), nullptr) << p;
#endif
  }
}

TEST(Prefilter, LeavesWhatItCannotReadToTheMatcher) {
  for (const char* p :
       {R"(\Aa)", R"(a\z)", R"(\C)", R"((a)\1)", R"(\Qa\E)", "(?-m)^a", "(a", "[a"}) {
    EXPECT_FALSE(Prefilter::translate(p, false).has_value()) << p;
  }
}

#if defined(CORVANE_HAS_HYPERSCAN)
TEST(Prefilter, NoneForPatternsWithEmptyMatches) {
  // The engine reports where matches end and the searcher tries the line of
  // the byte before each end, which an empty match need not lie in.
  for (const char* p : {R"(\b)", R"((?i-s)\b)", R"(\b$)", R"(^\b)", R"(\B)"}) {
    EXPECT_EQ(Prefilter::build(p, false), nullptr) << p;
  }
}
#endif

TEST(Prefilter, SupersetOfPieces) {
  // ASCII stays exact; a case-insensitive k also admits the Kelvin sign's
  // bytes; a Unicode class keeps its ASCII part and admits high bytes.
  EXPECT_EQ(*Prefilter::translate("a", false), "[\\x61]");
  EXPECT_EQ(*Prefilter::translate("k", true), "(?:[\\x4B\\x6B]|[\\x80-\\xFF]+)");
  EXPECT_EQ(*Prefilter::translate(R"(\p{Greek})", false), "(?:[\\x80-\\xFF]+)");
  EXPECT_EQ(*Prefilter::translate(R"(\d)", false), "(?:[\\x30-\\x39]|[\\x80-\\xFF]+)");
  EXPECT_EQ(*Prefilter::translate("\u00e9", false), "(?:\\xC3\\xA9)");
}

TEST(Prefilter, RepetitionCountsWithALeadingZeroAreText) {
  // The matcher reads "{01}" as the text it is.
  for (const char* rep : {"{01}", "{1,01}", "{002}", "{00}", "{01,2}"}) {
    std::string escaped = std::string("x\\") + rep;
    escaped.insert(escaped.size() - 1, "\\");
    EXPECT_EQ(Prefilter::translate(std::string("x") + rep, false),
              Prefilter::translate(escaped, false))
        << rep;
  }
}

}  // namespace
