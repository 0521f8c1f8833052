// UTF-8 helpers shared by every component: cut points that land on character
// boundaries and lossy decoding of bytes that may not be UTF-8.
// All functions are pure and thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace corvane::util {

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
