// ASCII character tests shared by the parsers of the core. They take any
// `char` or `unsigned char` value and never consult the C locale, so bytes
// at or above 0x80 are never letters, digits or space. Pure and thread-safe.
#pragma once

namespace corvane::util {

constexpr bool is_ascii_digit(unsigned char c) { return c >= '0' && c <= '9'; }
constexpr bool is_ascii_octal(unsigned char c) { return c >= '0' && c <= '7'; }
constexpr bool is_ascii_alpha(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
constexpr bool is_ascii_alnum(unsigned char c) { return is_ascii_alpha(c) || is_ascii_digit(c); }
// Letters, digits and '_': RE2's ASCII `\w`.
constexpr bool is_ascii_word(unsigned char c) { return is_ascii_alnum(c) || c == '_'; }
constexpr bool is_ascii_hex(unsigned char c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// Space, tab, line feed and carriage return.
constexpr bool is_ascii_blank_or_eol(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
constexpr char ascii_lower(unsigned char c) {
  return static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
}

}  // namespace corvane::util
