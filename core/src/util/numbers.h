// Number parsing on std::from_chars: the whole text must be the number, so a
// sign, a space, a leading '+' or any trailing byte makes it no number.
// Pure and thread-safe.
#pragma once

#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>
#include <system_error>

namespace corvane::util {

// `digits` read as an unsigned number in `base` (2 to 36); nothing when it
// is empty, holds anything but digits of that base, or does not fit in T.
template <class T = std::uint64_t>
[[nodiscard]] std::optional<T> parse_unsigned(std::string_view digits, int base = 10) {
  if (digits.empty() || digits.front() == '-' || digits.front() == '+') return std::nullopt;
  T v{};
  const char* end = digits.data() + digits.size();
  const auto [ptr, ec] = std::from_chars(digits.data(), end, v, base);
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return v;
}

}  // namespace corvane::util
