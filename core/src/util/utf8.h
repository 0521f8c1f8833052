// UTF-8 helpers shared by every component: cut points that land on character
// boundaries and lossy decoding of bytes that may not be UTF-8.
// All functions are pure and thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace corvane::util {

// True for the bytes 0x80 to 0xBF, which continue a UTF-8 sequence and never
// start a character.
constexpr bool is_utf8_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// One character read from UTF-8 bytes.
struct DecodedChar {
  char32_t cp = 0;      // the code point; U+FFFD when `valid` is false
  std::size_t len = 0;  // bytes taken: the sequence, or the maximal invalid prefix (>= 1)
  bool valid = false;
};

// The character that starts at byte `i` of `bytes` (i < bytes.size()). A
// sequence that is not well-formed UTF-8 (overlong, surrogate, past
// U+10FFFF, cut short, or a stray continuation byte) gives `valid` false and
// the length of its maximal invalid prefix, the part that lossy decoding
// replaces by one U+FFFD. Defined here so that callers that only want the
// length pay nothing for the code point.
inline DecodedChar decode_utf8(std::string_view bytes, std::size_t i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  const unsigned char c = b(i);
  if (c < 0x80) return {c, 1, true};
  std::size_t len;
  unsigned char lo = 0x80, hi = 0xBF;
  char32_t cp;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    cp = c & 0x0F;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    cp = c & 0x07;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return {0xFFFD, 1, false};
  }
  for (std::size_t k = 1; k < len; ++k) {
    if (i + k >= bytes.size()) return {0xFFFD, k, false};
    const unsigned char x = b(i + k);
    if (k == 1 ? (x < lo || x > hi) : (x < 0x80 || x > 0xBF)) return {0xFFFD, k, false};
    cp = (cp << 6) | (x & 0x3F);
  }
  return {cp, len, true};
}

// True when `bytes` is well-formed UTF-8 (no overlongs, no surrogates).
bool is_valid_utf8(std::string_view bytes);

// The largest character boundary of `text` that is <= `n` (text.size() when
// n exceeds it). `text` is assumed to be valid UTF-8.
std::size_t floor_char_boundary(std::string_view text, std::size_t n);

// `text` cut to at most `max_bytes` bytes at a character boundary.
std::string_view truncate_utf8(std::string_view text, std::size_t max_bytes);

// `bytes` decoded as UTF-8, each maximal invalid subsequence replaced by
// U+FFFD. Returns a copy even when the input is already valid.
std::string lossy_utf8(std::string_view bytes);

// Appends the lossy decoding of `bytes` to `out` (no copy when valid).
void append_lossy_utf8(std::string& out, std::string_view bytes);

// Number of Unicode scalar values in valid UTF-8 `text`.
std::size_t char_count(std::string_view text);

// Byte offset of the `n`-th character of valid UTF-8 `text` (size() when
// there are fewer characters).
std::size_t char_offset(std::string_view text, std::size_t n);

// Appends the UTF-8 encoding of `cp` (U+FFFD for surrogates and values past
// U+10FFFF).
void append_code_point(std::string& out, char32_t cp);

}  // namespace corvane::util
