// A required factor of a pattern: a short run of byte classes, one class per
// byte, such that every match of the pattern in line mode holds a run of
// bytes that fits it. For `[a-z]+_[a-z]+\(` one is "[a-z]\(" (the last letter
// before the parenthesis and the parenthesis); for `(?i)\w+lock` it is "a
// word byte, then [lL][oO][cC], then [kK] or a byte of a character outside
// ASCII". A line without a fit cannot match, so the searcher scans for fits
// (two of the classes tested 16 bytes at a time) and has the matcher judge
// only the lines that hold one.
//
// Only patterns read with certainty get a factor: a sequence of single
// characters, classes and escapes with repetitions, "^", "$", \b and flag
// groups such as "(?i)". Alternation, groups and anything unknown give none.
// Characters that may lie outside ASCII are widened to "their ASCII part or
// any byte 0x80-0xFF", so they can stand only at either end of a factor.
//
// Thread safety: immutable after it is built.
#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace corvane::grep {

class Factor {
 public:
  // The factor to scan for in line-mode searches of `pattern` (RE2 syntax,
  // \d \w \s Unicode, already known to compile), or nullptr when none is
  // known or none is expected to be rare enough to be worth a scan.
  static std::unique_ptr<const Factor> of(std::string_view pattern, bool case_insensitive);

  // Offset of the first fit that starts at or after `from` in [b, b + n),
  // or npos.
  std::size_t find(const char* b, std::size_t n, std::size_t from) const;

  // Number of bytes of a fit, and whether `byte` fits the class at `i`.
  std::size_t size() const { return classes_.size(); }
  bool fits(std::size_t i, unsigned char byte) const { return classes_[i][byte]; }

 private:
  // One class tested in bulk: its bytes as a few ranges.
  struct Probe {
    std::size_t at = 0;  // offset of the class within the factor
    std::size_t count = 0;
    std::array<std::pair<std::uint8_t, std::uint8_t>, 3> ranges{};
  };
  bool fits_at(const char* p) const;

  std::vector<std::bitset<256>> classes_;
  Probe first_;
  Probe second_;
  bool two_probes_ = false;

  friend struct FactorBuilder;
};

}  // namespace corvane::grep
