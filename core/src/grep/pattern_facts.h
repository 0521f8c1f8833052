// Facts read from the text of a pattern (RE2 syntax) that let the searcher
// skip work: a byte string that every match contains, and whether a match
// can hold a line feed. Both answers are conservative: when the reading is
// unsure, they claim less (no literal; "may hold a line feed").
// Pure functions, thread-safe.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::grep {

struct RequiredLiteral {
  std::string bytes;   // empty: none found
  bool whole = false;  // the pattern matches exactly `bytes` and nothing else
};

// The longest run of literal bytes that every match of the case-sensitive
// `pattern` contains (never holding a line feed). Gives none for a pattern
// with a top-level alternation, a case-insensitive flag group, \Q...\E, or
// anything it cannot read.
RequiredLiteral required_literal(std::string_view pattern);

// Byte strings one of which every match of the case-sensitive `pattern`
// contains: the required literal of each branch of a top-level alternation
// (an enclosing group is looked through), or of the whole pattern. Empty
// when a branch has none of at least `min_size` bytes or there are more
// than `max_count` branches. `whole`: the pattern matches exactly these
// strings.
struct RequiredLiterals {
  std::vector<std::string> any_of;
  bool whole = false;
};
RequiredLiterals required_literals(std::string_view pattern, std::size_t min_size,
                                   std::size_t max_count);

// Whether a match of `pattern`, compiled with "." matching a line feed, may
// contain a line feed: some construct of it can match one ("." where the s
// flag is on, "\n", "\s", "\W", "\D", "\C", a Unicode class that holds
// U+000A, a class or range that holds it). Anything it cannot read counts
// as able to.
bool may_match_newline(std::string_view pattern);

// The position of the first octal escape in `pattern` ("\0", or "\1" to
// "\7" followed by an octal digit), or none. The engine reads these as
// character codes; code search does not take them.
std::optional<std::size_t> octal_escape(std::string_view pattern);

// Whether `pattern` holds \C (any byte), which, unlike every other
// construct, the engine lets match a line feed even when told that no
// match may hold one.
bool has_any_byte(std::string_view pattern);

// Whether `pattern` anchors at the start or end of the whole text (\A, \z,
// or "^"/"$" with the multi-line flag turned off), so that matching it
// against many lines at once differs from matching each line alone.
bool has_text_anchors(std::string_view pattern);

// Whether `pattern`, compiled with "^" and "$" matching at line breaks,
// holds an anchor that matches only at the start or the end of the whole
// text: \A, \z, or "^" or "$" where a flag group has turned the multi-line
// flag off. Read exactly: escaped or quoted characters, classes and the
// flags of each group (for the rest of the group, or its own) count as the
// engine reads them.
bool has_whole_text_anchor(std::string_view pattern);

}  // namespace corvane::grep
