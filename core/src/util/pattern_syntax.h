// One reader of RE2 pattern syntax for the code that looks at a pattern's
// text before or beside compiling it (the Unicode class rewrite, the facts
// the searcher reads from a pattern, the block search of file reading). It
// cuts a pattern into tokens the way RE2 reads them: escapes with their
// arguments (\x41, \x{..}, \pL, \p{..}, octal codes), \Q...\E, bracket
// expressions with [:name:] members and escapes inside, and the flags of a
// group. It only reads: meaning is left to each caller, and a pattern RE2
// refuses is cut somehow but never read past its end.
//
// Every token costs time linear in its length, and reading a whole pattern
// token by token is linear (a [:name:]'s closing ":]" is found through a
// table built once per reader). A reader belongs to one thread at a time;
// it borrows the pattern, which must outlive it. Functions may throw
// std::bad_alloc (the table).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace corvane::util {

struct PatternToken {
  enum class Kind : std::uint8_t {
    // One character: a UTF-8 sequence, or one byte that starts none. The
    // pattern's operators ('(', '|', '*', ...) are characters too.
    Char,
    // A backslash and what belongs to it: `letter` is the byte after it (0
    // when the pattern ends at the backslash). \x, \p and \P take an
    // argument in braces (to the next '}', or the rest of the pattern when
    // none follows: `closed` false), else \x up to two hex digits and \p,
    // \P one byte; an octal code (\0, or \1 to \7 followed by an octal
    // digit) takes up to three digits in all. Every other escape is two
    // bytes.
    Escape,
    // \Q...\E: `text` is the quoted text; without an \E it runs to the end
    // of the pattern (`closed` false).
    Quote,
    // Outside a class: a whole bracket expression, from its '[' past its
    // ']'; unclosed (`closed` false), the rest of the pattern.
    Class,
    // Inside a class: a [:name:] member (`text` is the name, a leading '^'
    // included), or the class's closing ']'.
    Posix,
    ClassEnd,
  };
  Kind kind = Kind::Char;
  std::size_t begin = 0;  // [begin, end) in the pattern
  std::size_t end = 0;
  char letter = 0;        // Escape: the byte after the backslash
  std::string_view text;  // Escape: the argument of \x, \p, \P; Quote: the quoted text;
                          // Posix: the name
  bool braced = false;    // Escape: the argument was in braces
  bool closed = true;     // the closing brace, \E or ']' was found
};

// The flags of a group that opens with "(?": the run of letters and '-'
// after it, and the byte that ends the run.
struct GroupFlags {
  std::string_view run;  // the letters and '-' signs
  std::size_t end = 0;   // position just past the run
  char stop = 0;         // the byte at `end` (0 at the end of the pattern): ')' for flags
                         // that hold for the rest of the group, ':' for a group of its own
  // Whether `flag` is in the run, and whether it comes after the '-'.
  bool has(char flag) const { return run.find(flag) != std::string_view::npos; }
  bool clears(char flag) const;
  // The last setting of `flag` in the run applied to `current`.
  bool apply(char flag, bool current) const;
};

class PatternReader {
 public:
  explicit PatternReader(std::string_view pattern) : p_(pattern) {}

  std::string_view pattern() const { return p_; }
  std::size_t size() const { return p_.size(); }

  // The token at `i` (< size()) outside a bracket expression.
  PatternToken next(std::size_t i);

  // Where the members of the class whose '[' is at `open` begin (after the
  // '[' and a '^'), and whether it is negated.
  std::size_t class_body(std::size_t open, bool& negated) const;
  // The member at `i` (< size()) inside a class: ClassEnd for a ']' that is
  // not the class's `first` member, Posix, Escape or Char.
  PatternToken next_in_class(std::size_t i, bool first);

  // Whether the member `t` can start a range: a character, or an escape
  // that is not a class (\d, \w, \s, their negations, \p, \P).
  static bool starts_range(const PatternToken& t);
  // When the '-' at `i`, right after a member that can start a range, is
  // not followed by the closing ']', the range's end: one character or
  // escape (a '[' there is a character, never a [:name:]). Else nothing.
  std::optional<PatternToken> range_end(std::size_t i) const;

  // The flags of the group whose "(?" is at `open`.
  GroupFlags group_flags(std::size_t open) const;

  // Just past the group that opens at `open` ('('), or npos when it does
  // not close (classes and quotes are skipped whole).
  std::size_t group_end(std::size_t open);

 private:
  PatternToken escape(std::size_t i) const;
  std::size_t posix_close(std::size_t from);

  std::string_view p_;
  std::vector<std::size_t> posix_close_;  // per position: the next ":]", built on first use
};

}  // namespace corvane::util
