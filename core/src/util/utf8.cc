/*
 * Validates, cuts, counts, repairs and encodes UTF-8. Cutting and counting look only at whether a
 * byte is a continuation byte, which is why they need valid input, while the lossy path decodes
 * each character that is not skipped as ASCII.
 */
#include "util/utf8.h"

#include <simdjson.h>

#include <cstdint>

namespace corvane::util {

bool is_valid_utf8(std::string_view bytes) {
  // A vector validator: many times faster than decoding one character at a
  // time on text with much that is not ASCII.
  return simdjson::validate_utf8(bytes.data(), bytes.size());
}

// For C3 A9 and `n` = 1, byte 1 is a continuation byte, so the result is 0.
std::size_t floor_char_boundary(std::string_view text, std::size_t n) {
  if (n >= text.size()) return text.size();
  while (n > 0 && is_utf8_continuation(static_cast<unsigned char>(text[n]))) --n;
  return n;
}

std::string_view truncate_utf8(std::string_view text, std::size_t max_bytes) {
  return text.substr(0, floor_char_boundary(text, max_bytes));
}

// `start` marks the first byte not yet copied, so a valid run goes out in one append. `bytes` must
// not point into `out`, whose buffer may move when it grows.
void append_lossy_utf8(std::string& out, std::string_view bytes) {
  std::size_t i = 0, start = 0;
  const std::size_t n = bytes.size();
  while (i < n) {
    // ASCII eight bytes at a time: it needs no decoding.
    while (i + 8 <= n) {
      std::uint64_t w;
      __builtin_memcpy(&w, bytes.data() + i, 8);
      if (w & 0x8080808080808080ULL) break;
      i += 8;
    }
    if (i >= n) break;
    const DecodedChar d = decode_utf8(bytes, i);
    i += d.len;
    if (d.valid) continue;
    // `i` is already past the invalid prefix, hence `i - d.len`. For 61 FF 62, `i` is 2 here: one
    // byte is copied, then U+FFFD, and `start` becomes 2.
    out.append(bytes.substr(start, i - d.len - start));
    out.append("\xEF\xBF\xBD");
    start = i;
  }
  out.append(bytes.substr(start));
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  append_lossy_utf8(out, bytes);
  return out;
}

std::size_t char_count(std::string_view text) {
  std::size_t count = 0;
  for (unsigned char c : text) count += !is_utf8_continuation(c);
  return count;
}

std::size_t char_offset(std::string_view text, std::size_t n) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!is_utf8_continuation(static_cast<unsigned char>(text[i]))) {
      // Tested before counting, so `n` = 0 gives the offset of the first character.
      if (seen == n) return i;
      ++seen;
    }
  }
  return text.size();
}

void append_code_point(std::string& out, char32_t cp) {
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = 0xFFFD;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    // U+1F600 becomes F0 9F 98 80: 3 bits, then three groups of 6.
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace corvane::util
