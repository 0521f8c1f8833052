/*
 * Trims UTF-8 text by decoding one character at a time at either end and testing its code point,
 * the front first and then the back.
 */
#include "util/unicode_space.h"

#include <cstddef>

#include "util/utf8.h"

namespace corvane::util {

bool is_white_space(char32_t cp) {
  if (cp <= 0x20) return cp == 0x20 || (cp >= 0x09 && cp <= 0x0D);
  if (cp < 0x85) return false;
  return cp == 0x85 || cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) ||
         cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

std::string_view trim_white_space(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    const DecodedChar d = decode_utf8(text, start);
    if (!d.valid || !is_white_space(d.cp)) break;
    start += d.len;
  }
  return trim_white_space_end(text.substr(start));
}

std::string_view trim_white_space_end(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    std::size_t k = end - 1;
    while (k > 0 && is_utf8_continuation(static_cast<unsigned char>(text[k]))) --k;
    const DecodedChar d = decode_utf8(text, k);
    // The length test catches stray continuation bytes after a valid character: for 20 80, `k`
    // lands on the space, but `d.len` is 1 and `end - k` is 2, so nothing is cut.
    if (!d.valid || d.len != end - k || !is_white_space(d.cp)) break;
    end = k;
  }
  return text.substr(0, end);
}

}  // namespace corvane::util
