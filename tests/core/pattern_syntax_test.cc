// The shared reader of pattern syntax: where each token ends, what it holds,
// and classes read the way RE2 reads them.
#include "util/pattern_syntax.h"

#include <gtest/gtest.h>

#include <string>

namespace corvane::util {
namespace {

using Kind = PatternToken::Kind;

// `end` is the offset just past the token, where the next read would start, and `text` leaves out
// delimiters such as braces, \Q and \E. In the table `closed` is false just for a brace, \Q or
// bracket that is never ended; a pattern cut off after "\p" or after a lone backslash still counts
// as closed.
struct TokenCase {
  const char* pattern;
  Kind kind;
  std::size_t end;
  const char* text;
  bool closed;
};

class FirstToken : public ::testing::TestWithParam<TokenCase> {};

TEST_P(FirstToken, Table) {
  const TokenCase& c = GetParam();
  PatternReader r(c.pattern);
  // Just the token at offset 0 is read; the trailing x, z or c in many patterns shows that it
  // stops before the next character.
  const PatternToken t = r.next(0);
  EXPECT_EQ(t.kind, c.kind) << c.pattern;
  EXPECT_EQ(t.end, c.end) << c.pattern;
  EXPECT_EQ(t.text, c.text) << c.pattern;
  EXPECT_EQ(t.closed, c.closed) << c.pattern;
}

INSTANTIATE_TEST_SUITE_P(
    Patterns, FirstToken,
    ::testing::Values(
        TokenCase{"ab", Kind::Char, 1, "", true}, TokenCase{"\xc3\xa9x", Kind::Char, 2, "", true},
        TokenCase{"\xc3(", Kind::Char, 1, "", true},  // a stray lead byte
        TokenCase{"\\x41z", Kind::Escape, 4, "41", true},
        TokenCase{"\\x4z", Kind::Escape, 3, "4", true},
        TokenCase{"\\x{10FFFF}z", Kind::Escape, 10, "10FFFF", true},
        TokenCase{"\\x{41", Kind::Escape, 5, "41", false},
        TokenCase{"\\pLx", Kind::Escape, 3, "L", true},
        TokenCase{"\\p{Greek}x", Kind::Escape, 9, "Greek", true},
        TokenCase{"\\p", Kind::Escape, 2, "", true}, TokenCase{"\\1014", Kind::Escape, 4, "", true},
        TokenCase{"\\0", Kind::Escape, 2, "", true}, TokenCase{"\\18", Kind::Escape, 2, "", true},
        TokenCase{"\\", Kind::Escape, 1, "", true},
        TokenCase{"\\Qa]b\\Ec", Kind::Quote, 7, "a]b", true},
        TokenCase{"\\Qa]b", Kind::Quote, 5, "a]b", false},
        TokenCase{"[a-z]x", Kind::Class, 5, "", true}, TokenCase{"[]a]x", Kind::Class, 4, "", true},
        TokenCase{"[^]a]x", Kind::Class, 5, "", true},
        TokenCase{"[[:alpha:]]x", Kind::Class, 11, "", true},
        TokenCase{"[[:]x", Kind::Class, 4, "", true}, TokenCase{"[\\]]x", Kind::Class, 4, "", true},
        TokenCase{"[\\x{5D}]x", Kind::Class, 8, "", true},
        // A '-' range ends at one character: here '[', so
        // the class closes at the first ']'.
        TokenCase{"[!-[:alpha:]]x", Kind::Class, 12, "", true},
        TokenCase{"[a-]]", Kind::Class, 4, "", true},
        TokenCase{"[a\\", Kind::Class, 3, "", false}));

TEST(ClassMembers, PosixRangeAndEnd) {
  PatternReader r("[^[:^space:]a-\\x{7A}\\d]");
  bool negated = false;
  // class_body skips "[^" and returns the offset of the first member, reporting the negation
  // through its second argument.
  std::size_t i = r.class_body(0, negated);
  EXPECT_TRUE(negated);
  // True marks the first member, where RE2 takes a ']' as text. The later calls pass false, so the
  // final ']' comes back as ClassEnd.
  PatternToken t = r.next_in_class(i, true);
  EXPECT_EQ(t.kind, Kind::Posix);
  EXPECT_EQ(t.text, "^space");
  t = r.next_in_class(t.end, false);
  EXPECT_EQ(t.kind, Kind::Char);
  ASSERT_TRUE(PatternReader::starts_range(t));
  // range_end takes the offset after the low end and returns the token of the high end, so the
  // walk resumes at hi->end.
  const auto hi = r.range_end(t.end);
  ASSERT_TRUE(hi.has_value());
  EXPECT_EQ(hi->text, "7A");
  t = r.next_in_class(hi->end, false);
  EXPECT_EQ(t.letter, 'd');
  // \d stands for a set of characters, so it cannot be the low end of a range.
  EXPECT_FALSE(PatternReader::starts_range(t));
  EXPECT_EQ(r.next_in_class(t.end, false).kind, Kind::ClassEnd);
}

TEST(Groups, EndAndFlags) {
  // The ')' at offsets 5, 8 and 12 are text: one in a class, one escaped, one quoted. Offset 9
  // closes the inner group and 15 the outer one, so the end is 16.
  PatternReader r("(a(b[)]\\))\\Q)\\E)c)x");
  EXPECT_EQ(r.group_end(0), 16u);
  PatternReader open("(a[)]");
  EXPECT_EQ(open.group_end(0), std::string_view::npos);
  PatternReader f("(?i-sm:x)");
  const GroupFlags g = f.group_flags(0);
  EXPECT_EQ(g.run, "i-sm");
  EXPECT_EQ(g.stop, ':');
  EXPECT_TRUE(g.has('i') && !g.clears('i') && g.clears('s') && g.clears('m'));
  // apply takes a flag's current value and returns the one in force inside the group: s goes from
  // true to false, i from false to true.
  EXPECT_FALSE(g.apply('s', true));
  EXPECT_TRUE(g.apply('i', false));
  EXPECT_EQ(PatternReader("(?P<n>x)").group_flags(0).stop, '<');
}

TEST(Classes, ManyUnclosedNamesReadWhole) {
  // Each "[:" looks for a ":]" further on; with none anywhere, every one
  // is a plain member and the class ends at its bracket.
  std::string p = "[";
  // This makes 60,003 bytes. Scanning the rest of the pattern anew for each "[:" would take some
  // 600 million steps, which shows as a slow test, not as a failed expectation.
  for (int i = 0; i < 20000; ++i) p += "[:a";
  p += "]x";
  PatternReader r(p);
  const PatternToken t = r.next(0);
  EXPECT_EQ(t.kind, Kind::Class);
  EXPECT_EQ(t.end, p.size() - 1);
}

}  // namespace
}  // namespace corvane::util
