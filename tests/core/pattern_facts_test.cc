// The facts the searcher reads from a pattern's text: required literals
// (a wrong one would lose matches) and whether a match may hold a line feed.
#include "grep/pattern_facts.h"

#include <gtest/gtest.h>

#include <vector>

namespace corvane::grep {
namespace {

// One pattern and what required_literals should report for it.
struct LitCase {
  const char* pattern;
  // Order counts, since the vectors are compared as they are: "foo|bar" must give foo before bar.
  std::vector<std::string> any_of;  // empty: no prefilter
  // True in the rows whose literals spell out the entire pattern, through groups, alternation and
  // escapes alike. An anchor or a flag group is enough for false: "^foo$" and "(?s)foo" still
  // yield foo, but not as the whole.
  bool whole;
};

class Literals : public ::testing::TestWithParam<LitCase> {};

TEST_P(Literals, Table) {
  const LitCase& c = GetParam();
  const RequiredLiterals got = required_literals(c.pattern, 2, 8);
  EXPECT_EQ(got.any_of, c.any_of) << c.pattern;
  // With no literals there is nothing for whole to describe, so the false in those rows is a
  // filler and is not checked.
  if (!c.any_of.empty()) {
    EXPECT_EQ(got.whole, c.whole) << c.pattern;
  }
}

// A literal must be in the text of every match, so a byte that may be absent ends the run: "abc*"
// keeps "ab", and "ab{0,3}cd" leaves "a" and "cd", of which the longer is expected. In
// "caf\xc3\xa9*x" the star repeats the two-byte character, so both of its bytes go. An empty
// branch, as in "foo|", matches anywhere and leaves no literal. In "abc+(?s)(?-m){0,1}" the count
// applies to "c+" and makes c optional, while a second "+" still demands one c.
INSTANTIATE_TEST_SUITE_P(
    Patterns, Literals,
    ::testing::Values(LitCase{"EXPORT_SYMBOL", {"EXPORT_SYMBOL"}, true}, LitCase{"a", {"a"}, true},
                      LitCase{"\\w+_lock\\(", {"_lock("}, false},
                      LitCase{"spin_lock|mutex_lock", {"spin_lock", "mutex_lock"}, true},
                      LitCase{"(?:foo|bar)", {"foo", "bar"}, true},
                      LitCase{"((?:(?P<n>foo|bar)))", {"foo", "bar"}, true},
                      LitCase{"(foo)(bar)", {}, false}, LitCase{"((?i)foo|bar)", {}, false},
                      LitCase{"(foo|bar)x", {}, false},
                      LitCase{"(spin|mutex)_lock", {"_lock"}, false}, LitCase{"foo|", {}, false},
                      LitCase{"foo|.*", {}, false}, LitCase{"abc*", {"ab"}, false},
                      LitCase{"abc?d", {"ab"}, false}, LitCase{"ab+c", {"ab"}, false},
                      LitCase{"ab{0,3}cd", {"cd"}, false}, LitCase{"caf\xc3\xa9*x", {"caf"}, false},
                      LitCase{"a\\.b\\(c", {"a.b(c"}, true}, LitCase{"a\\tb", {"a\tb"}, true},
                      LitCase{"x\\nyz", {"yz"}, false}, LitCase{"^foo$", {"foo"}, false},
                      LitCase{"foo\\bbar", {"foo"}, false}, LitCase{"[abc]def", {"def"}, false},
                      LitCase{"(?i)foo", {}, false}, LitCase{"x(?i:foo)bar", {}, false},
                      LitCase{"(?s)foo", {"foo"}, false}, LitCase{"\\Qa.b\\E", {}, false},
                      LitCase{"\\x41bc", {"bc"}, false}, LitCase{"\\p{Greek}ab", {"ab"}, false},
                      LitCase{"a)b", {}, false},
                      // Flags for the rest of the group are no atom: an
                      // operator after them repeats the byte before.
                      LitCase{"bca(?m){0}", {"bc"}, false}, LitCase{"abcd(?s)?", {"abc"}, false},
                      LitCase{"ab(?m)cd", {"abcd"}, false},
                      LitCase{"abc+(?s)(?-m){0,1}", {"ab"}, false},
                      LitCase{"abc+?(?m)*", {"ab"}, false}, LitCase{"abc+(?s)+", {"abc"}, false},
                      // A brace that opens no repetition is a literal.
                      LitCase{"a{[}x]yz", {"a{"}, false}, LitCase{"k{,3}q", {"k{,3}q"}, true},
                      LitCase{"ab{2,}cd", {"cd"}, false},
                      // An octal code takes up to three digits.
                      LitCase{"\\101BC", {"BC"}, false}, LitCase{"\\0123ab", {"3ab"}, false},
                      // A range ends at one character, even a '[' before a
                      // ':': the class closes at the first ']'.
                      LitCase{"[!-[:alpha:]]x]yz", {"]x]yz"}, false},
                      LitCase{"[P1-[:^space:]As7|d:", {"As7", "d:"}, false}));

// One pattern and whether a match of it may hold a line feed; both answers are pinned, so a
// blanket true fails the table too.
struct NlCase {
  const char* pattern;
  bool may;
};

// A fixture of its own, because the parameter type belongs to the fixture; it also lets both
// suites use the prefix "Patterns" and the test name "Table".
class Newline : public ::testing::TestWithParam<NlCase> {};

TEST_P(Newline, Table) {
  EXPECT_EQ(may_match_newline(GetParam().pattern), GetParam().may) << GetParam().pattern;
}

// The s flag starts out on, so a bare "." admits a line feed. "[\\t-\\r]" spans 0x09 to 0x0D and
// so covers 0x0A, whereas "[\\t ]" has just two members. In "(?P<n>(?-s).)." the first dot is
// restricted, but the group's end restores the flag for the second, hence true. "[!-[:space:]]" is
// the range from '!' to '[' plus some letters and a colon, closed at the first ']', so no space
// class is involved.
INSTANTIATE_TEST_SUITE_P(
    Patterns, Newline,
    ::testing::Values(NlCase{"foo", false}, NlCase{"\\w+\\d\\S", false}, NlCase{"[a-z]+", false},
                      NlCase{"^a$", false}, NlCase{"\\.", false}, NlCase{"[.]", false},
                      NlCase{"a.b", true}, NlCase{"a\\nb", true}, NlCase{"\\s", true},
                      NlCase{"\\W", true}, NlCase{"\\D", true}, NlCase{"[^a]", true},
                      NlCase{"[\\n]", true}, NlCase{"[\\t-\\r]", true}, NlCase{"[\\s]", true},
                      NlCase{"[[:space:]]", true}, NlCase{"\\x0a", true}, NlCase{"\\pC", true},
                      NlCase{"a\nb", true}, NlCase{"[\\t ]", false}, NlCase{"\\Qa.b\\E", false},
                      // Classes and escapes read exactly.
                      NlCase{"\\pL", false}, NlCase{"\\p{Greek}", false}, NlCase{"\\p{Cc}", true},
                      NlCase{"\\p{^L}", true}, NlCase{"\\PL", true}, NlCase{"\\P{Any}", false},
                      NlCase{"\\x41", false}, NlCase{"\\x{A}", true},
                      NlCase{"[\\x61-\\x66]", false}, NlCase{"[\\x00-\\x7f]", true},
                      NlCase{"[\xc3\xa0-\xc3\xa9]", false}, NlCase{"[\\x00-\xc3\xa9]", true},
                      NlCase{"[^\\n]", false}, NlCase{"[^\\s]", false}, NlCase{"[^\\S]", true},
                      NlCase{"[^\\pL]", true}, NlCase{"[^[:^space:]]", true},
                      NlCase{"[[:^space:]]", false}, NlCase{"[^[:alpha:]]", true},
                      NlCase{"[^[:space:]a]", false}, NlCase{"\\C", true},
                      NlCase{"\\bx\\B\\A\\z", false},
                      // "." under the s flag as groups set and restore it.
                      NlCase{"(?-s:.)", false}, NlCase{"(?-s).", false}, NlCase{"(?-s:a)(.)", true},
                      NlCase{"(?:(?-s).)(.)", true}, NlCase{"(?-s)(?s:.)", true},
                      NlCase{"(?P<n>(?-s).).", true}, NlCase{"(?i-s:x|.)", false},
                      // Classes read as the engine reads them.
                      NlCase{"[E-[:^space:]s]", false}, NlCase{"[[:]", false},
                      NlCase{"[!-[:space:]]", false}, NlCase{"[\\x00-[:]", true}));

TEST(OctalEscape, Table) {
  // The result is the offset of the backslash: 'a' is at 0, the escape at 1.
  EXPECT_EQ(octal_escape("a\\101"), 1u);
  EXPECT_EQ(octal_escape("[\\0]"), 1u);
  // An escaped backslash followed by digits, quoted text, a lone nonzero digit, a digit outside
  // octal and a hex code are not octal escapes.
  for (const char* p : {"\\\\101", "\\Q\\101\\E", "\\1", "\\8", "\\x41", "a"}) {
    EXPECT_FALSE(octal_escape(p).has_value()) << p;
  }
}

TEST(AnyByte, Table) {
  EXPECT_TRUE(has_any_byte("a\\C"));
  // The first backslash escapes the second, leaving a plain C; a mere substring search for the two
  // characters would report it.
  EXPECT_FALSE(has_any_byte("a\\\\C"));
  EXPECT_FALSE(has_any_byte("\\Q\\C\\E"));
}

TEST(TextAnchors, Table) {
  // Turning m off counts by itself here, even in "(?s-im)x", which has no ^ or $ at all.
  for (const char* p : {"\\Aa", "a\\z", "(?-m)^a", "(?i-m:a$)", "(?s-im)x"}) {
    EXPECT_TRUE(has_text_anchors(p)) << p;
  }
  // With m left on, ^ and $ are line anchors. "\\Z" differs from "\\z" and does not count.
  for (const char* p : {"^a$", "\\\\A", "[\\A]", "(?m)^a", "(?i)a", "\\Q\\A\\E", "\\bA\\Z"}) {
    EXPECT_FALSE(has_text_anchors(p)) << p;
  }
}

TEST(WholeTextAnchor, Table) {
  // Here an anchor must really stand where it applies to the whole text: \A, \z, or a ^ or $
  // reached with m off. In "(?m-m)^" the later "-m" wins, and in "(?-m)(a)^" closing an inner
  // group leaves the outer setting alone.
  for (const char* p : {"\\Aa", "a\\z", "(?-m)^a", "(?i-m:a$)", "x(?-m)$", "(?m-m)^", "(?-m)(a)^",
                        "((?-m)a^)", "(?P<n>\\A)", "[a]\\z", "\\Qa\\E\\A"}) {
    EXPECT_TRUE(has_whole_text_anchor(p)) << p;
  }
  // "(?s-im)x" moves to this side, as it has no anchor for the flag to act on. In "((?-m)a)$" the
  // flag ends with its group, and in "(?-m)(?m)^" it is turned on again before the anchor.
  for (const char* p :
       {"^a$", "\\\\A", "[\\A]", "[\\z^$]", "(?m)^a", "(?-m)x", "(?s-im)x", "(?-m:a)^", "((?-m)a)$",
        "(?-m)(?m)^", "(?-m:(?m:^))", "\\Q\\A^\\E", "\\^", "\\$", "\\bA\\Z", "(?i)a$"}) {
    EXPECT_FALSE(has_whole_text_anchor(p)) << p;
  }
}

}  // namespace
}  // namespace corvane::grep
