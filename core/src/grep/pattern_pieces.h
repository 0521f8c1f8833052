// One character position of a pattern, read for the code that widens a
// pattern into byte classes (the prefilter's superset, the required factor):
// a character written as itself or as an escape, a bracket class, a class
// escape (\d, \pL, ...) or ".". Each is read into the ASCII characters it
// matches under the flags, asked of the matcher itself so that Unicode
// classes and case folding agree with it exactly on ASCII, and whether it
// may match a character outside ASCII. Operators (groups, repetitions,
// alternation, anchors) are left to the caller.
//
// A reader belongs to one thread at a time and borrows the pattern, which
// must outlive it. Functions may throw std::bad_alloc.
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "util/pattern_syntax.h"

namespace corvane::grep {

using AsciiSet = std::bitset<128>;

// Flags in force at a point of the pattern.
struct PieceFlags {
  bool ci = false;      // case-insensitive
  bool dot_nl = false;  // "." matches a line feed
};

// The ASCII characters the pattern piece `item` (one character: a class,
// an escape, ".") matches under `f`; nothing when the matcher refuses it.
std::optional<AsciiSet> ascii_part(std::string_view item, PieceFlags f);

// Whether `a` holds a letter whose case partner lies outside ASCII: k (the
// Kelvin sign) and s (the long s).
bool folds_outside_ascii(const AsciiSet& a);

struct Piece {
  enum class Kind : std::uint8_t {
    Ascii,    // one ASCII character
    Outside,  // one character outside ASCII; `ascii` holds, ignoring case,
              // the letters k, K, s, S (some such characters fold to them)
    Set,      // a class, a class escape or "."
  };
  Kind kind = Kind::Ascii;
  AsciiSet ascii;          // the ASCII characters it matches
  bool non_ascii = false;  // it may match a character outside ASCII (always for
                           // Outside; ignoring case, also when `ascii` holds k or s)
  bool escaped = false;    // written as an escape (\n, \., \x{e9}), not as itself
  std::size_t end = 0;     // just past it in the pattern
};

class PieceReader {
 public:
  // `hex`: whether \x escapes (outside and inside classes) are read;
  // without it they are not understood.
  PieceReader(std::string_view pattern, bool hex) : r_(pattern), hex_(hex) {}

  // The piece at `i` (< the pattern's size), where the caller has found no
  // operator: a character, an escape, a class or ".". Nothing when it is
  // not understood: an escape that stands for no character (\A, \b, \Q,
  // octal codes, back references), a class or \p{..} that does not close,
  // a [: without its :], or what the matcher refuses.
  std::optional<Piece> read(std::size_t i, PieceFlags f);

  // The ASCII character `c` as a piece ending at `end`.
  static std::optional<Piece> ascii_char(unsigned char c, PieceFlags f, std::size_t end);

 private:
  std::optional<Piece> escape(std::size_t i, PieceFlags f);
  std::optional<Piece> bracket(std::size_t open, PieceFlags f);
  std::optional<Piece> set(std::string_view item, bool non_ascii, PieceFlags f, std::size_t end);

  util::PatternReader r_;
  bool hex_;
};

}  // namespace corvane::grep
