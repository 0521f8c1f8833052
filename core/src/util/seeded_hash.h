// A keyed hash for hash maps whose keys come from callers (repository names,
// element ids): SipHash-1-3 under a key drawn once per process from the
// system's randomness, so that nobody can choose keys that all collide.
// The key is built under a one-time guard; hashing is pure and thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace corvane::util {

// SipHash-1-3 of `bytes` under the process key.
std::uint64_t seeded_hash(std::string_view bytes);

// The hash and equality of a string-keyed map that may be looked up by
// std::string_view without making a string.
struct SeededStringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept {
    return static_cast<std::size_t>(seeded_hash(s));
  }
  std::size_t operator()(const std::string& s) const noexcept {
    return static_cast<std::size_t>(seeded_hash(s));
  }
};

}  // namespace corvane::util
