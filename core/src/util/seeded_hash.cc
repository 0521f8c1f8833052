/*
 * Hashes a string by mixing it, eight bytes at a time, into four 64-bit words started from the
 * process key. The last word absorbed holds the leftover bytes and the length, and the state is
 * folded to one word after three closing rounds. Values differ from one process to the next, so
 * they must not be stored or compared across processes.
 */
#include "util/seeded_hash.h"

#include <bit>
#include <random>

namespace corvane::util {
namespace {

struct Key {
  std::uint64_t k0 = 0, k1 = 0;
};

const Key& process_key() {
  static const Key KEY = [] {
    Key k;
    try {
      std::random_device rd;
      k.k0 = (static_cast<std::uint64_t>(rd()) << 32) ^ rd();
      k.k1 = (static_cast<std::uint64_t>(rd()) << 32) ^ rd();
    } catch (...) {
      // No randomness source: a key from the address space layout.
      k.k0 = reinterpret_cast<std::uintptr_t>(&k) * 0x9E3779B97F4A7C15ULL;
      k.k1 = reinterpret_cast<std::uintptr_t>(&process_key) * 0xC2B2AE3D27D4EB4FULL;
    }
    return k;
  }();
  return KEY;
}

struct State {
  std::uint64_t v0, v1, v2, v3;
  void round() {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  }
  void absorb(std::uint64_t m) {
    v3 ^= m;
    round();
    v0 ^= m;
  }
};

// Byte order is fixed by the shifts, not by the machine: "ab" gives 0x6261. `n` must be at most 8;
// with 0, `p` is not read.
std::uint64_t load_le(const char* p, std::size_t n) {
  std::uint64_t m = 0;
  for (std::size_t i = 0; i < n; ++i)
    m |= static_cast<std::uint64_t>(static_cast<unsigned char>(p[i])) << (8 * i);
  return m;
}

}  // namespace

std::uint64_t seeded_hash(std::string_view bytes) {
  const Key& k = process_key();
  State s{k.k0 ^ 0x736f6d6570736575ULL, k.k1 ^ 0x646f72616e646f6dULL, k.k0 ^ 0x6c7967656e657261ULL,
          k.k1 ^ 0x7465646279746573ULL};
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) s.absorb(load_le(bytes.data() + i, 8));
  // At most 7 bytes remain, so the top byte is free for the length modulo 256.
  s.absorb(load_le(bytes.data() + i, n - i) | (static_cast<std::uint64_t>(n) << 56));
  s.v2 ^= 0xff;
  s.round();
  s.round();
  s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

}  // namespace corvane::util
