#include "util/find_literal.h"

#include <array>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace corvane::util {
namespace {

// How common each byte is in source code and prose, higher for more
// common: the bytes of COMMON rank from most to least common; all others
// (control bytes, bytes of non-ASCII characters) are the rarest.
constexpr std::array<std::uint8_t, 256> commonness() {
  constexpr std::string_view COMMON =
      " etaonisrlhdcumpfgbywvkxqjz_\n\t(),;.=*-/0123456789>{}ETAONISRLHDCUMPFGBYWVKXQJZ"
      "\"'[]:&#!+<|%\\@?$~^`\r";
  std::array<std::uint8_t, 256> rank{};
  for (std::size_t i = 0; i < COMMON.size(); ++i)
    rank[static_cast<unsigned char>(COMMON[i])] = static_cast<std::uint8_t>(COMMON.size() - i);
  return rank;
}
constexpr std::array<std::uint8_t, 256> COMMONNESS = commonness();

// Where a vector scan stopped: at an occurrence, at the first offset it
// did not look at, or where whole comparisons that failed have cost more
// than the scan itself (a needle like "aaaa" in a run of "a"s), from where
// memmem, linear for any needle, takes over.
struct Scan {
  enum Kind { found, tail, slow } kind;
  std::size_t at;
};

// Bytes that failed whole comparisons may cost, per byte scanned, before a
// scan hands over to memmem (plus a fixed allowance).
constexpr std::size_t WASTE_PER_BYTE = 2;
constexpr std::size_t WASTE_ALLOWANCE = 4096;

#if defined(__x86_64__)

// Offsets p from `p` on while all 16 bytes read at p + r1 and p + r2 lie
// in the text: the first where both bytes match and the needle follows.
Scan scan_sse2(const char* h, std::size_t size, std::size_t p, std::string_view needle,
               std::size_t r1, std::size_t r2) {
  const std::size_t far = r1 > r2 ? r1 : r2;
  const std::size_t last = size - needle.size();
  const std::size_t start = p;
  std::size_t wasted = 0;
  const __m128i b1 = _mm_set1_epi8(needle[r1]);
  const __m128i b2 = _mm_set1_epi8(needle[r2]);
  while (p + far + 16 <= size) {
    const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + p + r1));
    const __m128i v2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + p + r2));
    auto mask = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(v1, b1), _mm_cmpeq_epi8(v2, b2))));
    while (mask != 0) {
      const std::size_t c = p + static_cast<std::size_t>(__builtin_ctz(mask));
      if (c > last) return {Scan::tail, size};
      if (std::memcmp(h + c, needle.data(), needle.size()) == 0) return {Scan::found, c};
      wasted += needle.size();
      if (wasted > WASTE_PER_BYTE * (c - start) + WASTE_ALLOWANCE) return {Scan::slow, c + 1};
      mask &= mask - 1;
    }
    p += 16;
  }
  return {Scan::tail, p};
}

// The same, 32 bytes at a time.
__attribute__((target("avx2"))) Scan scan_avx2(const char* h, std::size_t size, std::size_t p,
                                               std::string_view needle, std::size_t r1,
                                               std::size_t r2) {
  const std::size_t far = r1 > r2 ? r1 : r2;
  const std::size_t last = size - needle.size();
  const std::size_t start = p;
  std::size_t wasted = 0;
  const __m256i b1 = _mm256_set1_epi8(needle[r1]);
  const __m256i b2 = _mm256_set1_epi8(needle[r2]);
  while (p + far + 32 <= size) {
    const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(h + p + r1));
    const __m256i v2 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(h + p + r2));
    auto mask = static_cast<unsigned>(_mm256_movemask_epi8(
        _mm256_and_si256(_mm256_cmpeq_epi8(v1, b1), _mm256_cmpeq_epi8(v2, b2))));
    while (mask != 0) {
      const std::size_t c = p + static_cast<std::size_t>(__builtin_ctz(mask));
      if (c > last) return {Scan::tail, size};
      if (std::memcmp(h + c, needle.data(), needle.size()) == 0) return {Scan::found, c};
      wasted += needle.size();
      if (wasted > WASTE_PER_BYTE * (c - start) + WASTE_ALLOWANCE) return {Scan::slow, c + 1};
      mask &= mask - 1;
    }
    p += 32;
  }
  return {Scan::tail, p};
}

// Read while the library's initialisers run, which may come before the
// compiler runtime's own reading of the CPU's features: ask for it first.
const bool HAS_AVX2 = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));

#endif

// memmem over `hay` from `from`: the offset or npos.
std::size_t memmem_from(std::string_view hay, std::size_t from, std::string_view needle) {
  if (from > hay.size()) return std::string_view::npos;
  const void* m = ::memmem(hay.data() + from, hay.size() - from, needle.data(), needle.size());
  return m ? static_cast<std::size_t>(static_cast<const char*>(m) - hay.data())
           : std::string_view::npos;
}

}  // namespace

LiteralFinder::LiteralFinder(std::string_view needle) : needle_(needle) {
  if (needle_.size() < 2) return;
  const auto rank = [&](std::size_t i) {
    return COMMONNESS[static_cast<unsigned char>(needle_[i])];
  };
  for (std::size_t i = 1; i < needle_.size(); ++i)
    if (rank(i) < rank(rare1_)) rare1_ = i;
  rare2_ = rare1_ == 0 ? 1 : 0;
  for (std::size_t i = 0; i < needle_.size(); ++i)
    if (i != rare1_ && rank(i) < rank(rare2_)) rare2_ = i;
}

std::size_t LiteralFinder::find(std::string_view hay, std::size_t from) const {
  const std::size_t n = needle_.size();
  if (from > hay.size() || hay.size() - from < n) return std::string_view::npos;
  if (n == 0) return from;
  const char* h = hay.data();
  if (n == 1) {
    const void* p = std::memchr(h + from, needle_[0], hay.size() - from);
    return p ? static_cast<std::size_t>(static_cast<const char*>(p) - h) : std::string_view::npos;
  }
#if !defined(__x86_64__)
  return memmem_from(hay, from, needle_);
#else
  std::size_t p = from;
  const Scan s = HAS_AVX2 ? scan_avx2(h, hay.size(), p, needle_, rare1_, rare2_)
                          : scan_sse2(h, hay.size(), p, needle_, rare1_, rare2_);
  if (s.kind == Scan::found) return s.at;
  if (s.kind == Scan::slow) return memmem_from(hay, s.at, needle_);
  p = s.at;
  // The offsets too close to the end for a full vector, one by one.
  const std::size_t last = hay.size() - n;
  const char c1 = needle_[rare1_], c2 = needle_[rare2_];
  for (; p <= last; ++p) {
    if (h[p + rare1_] == c1 && h[p + rare2_] == c2 && std::memcmp(h + p, needle_.data(), n) == 0) {
      return p;
    }
  }
  return std::string_view::npos;
#endif
}

}  // namespace corvane::util
