// Unicode meanings of \d, \w and \s in compiled patterns, inside and outside
// bracket expressions.
#include "util/regex.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

namespace {

struct Case {
  const char* pattern;
  const char* text;
  bool full_match;
};

class UnicodeClasses : public ::testing::TestWithParam<Case> {};

TEST_P(UnicodeClasses, Matches) {
  const Case& c = GetParam();
  auto re = corvane::util::compile_regex(c.pattern);
  ASSERT_TRUE(re.has_value()) << re.error();
  EXPECT_EQ(RE2::FullMatch(c.text, **re), c.full_match) << c.pattern << " on " << c.text;
}

INSTANTIATE_TEST_SUITE_P(
    Table, UnicodeClasses,
    ::testing::Values(
        Case{"\\w+", "héllo_wörld", true}, Case{"\\w", "Ⓐ", true}, Case{"\\w", "-", false},
        Case{"\\W", "-", true}, Case{"\\W", "é", false}, Case{"\\d+", "١٢٣", true},
        Case{"\\D", "٣", false}, Case{"\\D", "x", true}, Case{"\\s", "\u3000", true},
        Case{"\\s", "\u00a0", true}, Case{"\\S", "\u2028", false}, Case{"[\\w-]+", "ä-b", true},
        Case{"[^\\d]", "٣", false}, Case{"[^\\w]", "ß", false}, Case{"[\\W\\d]", "7", true},
        Case{"[\\W\\d]", "%", true}, Case{"[\\W\\d]", "a", false}, Case{"[\\S]", "\t", false},
        Case{"[]\\w]+", "]é", true}, Case{"[[:alpha:]\\d]+", "a1", true},
        Case{"\\Q\\w\\E", "\\w", true}, Case{"\\\\w", "\\w", true}, Case{"\\p{Greek}", "λ", true},
        Case{"(?i)straße", "STRASSE", false}, Case{"(?i)Σ", "σ", true},
        // Members beside a \W or \S that moves out of the brackets keep
        // their meaning: no range, negation or [:name:] forms across it.
        Case{"[a\\W-z]", "b", false}, Case{"[a\\W-z]", "-", true}, Case{"[a\\W-z]", "z", true},
        Case{"[\\W^a]", "b", false}, Case{"[\\W^a]", "^", true}, Case{"[ \\W-\\s]", "-", true},
        Case{"[[\\W:alpha:]]", "l]", true}, Case{"[x\\W-\\w]", "-", true},
        Case{"[\\d-\\W]", "-", true}, Case{"[\\p{Greek}-\\W]", "λ", true},
        Case{"[\\pN-z]", "-", true}, Case{"[\\pN-z]", "y", false}, Case{"[]-a\\W]", "^", true},
        Case{"[\\x{41}-\\x{43}\\W]", "B", true}, Case{"[\\x{41}-\\x{43}\\W]", "D", false}));

// A class of one letter in both cases means those two letters, beside
// other alternatives too (RE2 reads it as the case-folded letter, which an
// alternation widens to the Kelvin sign or the long s); ignoring case, the
// letters that fold to them belong to it.
INSTANTIATE_TEST_SUITE_P(
    LetterPairs, UnicodeClasses,
    ::testing::Values(Case{"[kK]|x", "\u212a", false}, Case{"[kK]|x", "K", true},
                      Case{"[kK]|x", "k", true}, Case{"x|[kK]", "\u212a", false},
                      Case{"[sS]|[!-/]", "\u017f", false}, Case{"[sS]|[!-/]", "S", true},
                      Case{"(?:[Ss]|t)u", "\u017fu", false}, Case{"[Ss]|[kK]", "\u212a", false},
                      Case{"[S-Ss]|!", "\u017f", false}, Case{"[\\x53s]|!", "\u017f", false},
                      Case{"[\\x{4B}\\x6b]|!", "\u212a", false}, Case{"[kkK]|!", "\u212a", false},
                      Case{"[\\x{000000004B}k]|x", "\u212a", false},
                      Case{"[\\x{000000004B}k]|x", "K", true},
                      Case{"[^\\x00-RT-rt-\\x{10FFFF}]|!", "\u017f", false},
                      Case{"[^\\x00-RT-rt-\\x{10FFFF}]|!", "s", true},
                      Case{"[s\\nS]|!", "\u017f", false}, Case{"[s\\nS]|!", "\n", true},
                      Case{"[kK]+|x", "kK", true}, Case{"(?i)[kK]|x", "\u212a", true},
                      Case{"(?i:[sS])|!", "\u017f", true}, Case{"\\Q[kK]\\E|x", "[kK]", true},
                      Case{"[åÅ]|x", "\u212b", false}, Case{"[åÅ]|x", "Å", true},
                      Case{"[kK]", "\u212a", false}));

// A pattern is valid after the rewrite exactly when RE2 takes it as written,
// and a refused one reports RE2's own error for the caller's text.
class SameValidity : public ::testing::TestWithParam<const char*> {};

TEST_P(SameValidity, AsRe2) {
  RE2::Options opt;
  opt.set_log_errors(false);
  const RE2 plain(GetParam(), opt);
  auto re = corvane::util::compile_regex(GetParam());
  ASSERT_EQ(re.has_value(), plain.ok()) << GetParam() << ": " << (re ? "" : re.error());
  if (!plain.ok()) {
    EXPECT_EQ(re.error(), plain.error());
  }
}

INSTANTIATE_TEST_SUITE_P(Table, SameValidity,
                         ::testing::Values("[a-\\W]", "[+-\\S5]", "[a-\\d]", "[a-\\p{L}]",
                                           "[ \\W-\\s\\d)]", "[\\\\5|\\W-\\w]", "[\\pN\\-^\\W-!]",
                                           "[\\Sa\\S- \\s]", "[[:alpha:]\\\\\\S-[\\S]", "[\\]-\\S]",
                                           "[!-[:alpha:]\\W]", "[!-[:alpha:]]\\W]", "[[:\\W]",
                                           "[kK]|x", "[k-K]|x", "[kK\\q]|x", "[\\x{110000}k]|K",
                                           "[\\x4k]|K", "[\\x{}k]|K", "[k\\8]|K", "[kK]{2}|x",
                                           "[\\x{4b}\\x{6b}]|x"));

TEST(CompileRegex, ReportsRe2Errors) {
  auto re = corvane::util::compile_regex("(");
  ASSERT_FALSE(re.has_value());
  EXPECT_EQ(re.error(), "missing ): (");
  EXPECT_FALSE(corvane::util::compile_regex("[\\w").has_value());
}

TEST(CompileRegex, LetterPairWithoutLineFeeds) {
  // No match may hold a line feed, so the class holds the two letters only.
  for (const char* p : {"[s\\nS]|!", "[^\\x00-\\x09\\x0B-RT-rt-\\x{10FFFF}]|!"}) {
    auto re = corvane::util::compile_regex(p, {.never_nl = true});
    ASSERT_TRUE(re.has_value()) << p;
    EXPECT_FALSE(RE2::FullMatch("\u017f", **re)) << p;
    EXPECT_TRUE(RE2::FullMatch("s", **re)) << p;
    EXPECT_FALSE(RE2::PartialMatch("\n", **re)) << p;
  }
}

TEST(CompileRegex, Flags) {
  auto ci = corvane::util::compile_regex("é", {.case_insensitive = true});
  ASSERT_TRUE(ci.has_value());
  EXPECT_TRUE(RE2::FullMatch("É", **ci));
  auto lit = corvane::util::compile_regex("a.b", {.literal = true});
  ASSERT_TRUE(lit.has_value());
  EXPECT_FALSE(RE2::FullMatch("axb", **lit));
}

}  // namespace
