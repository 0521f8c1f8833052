// Finding one byte string in large texts quickly.
//
// A vector scan compares, at every offset, two of the needle's bytes at
// their distance in the needle: the two that source and prose hold least
// often by a fixed ranking, so that few offsets pass and each is then
// compared whole. This runs several times faster than memmem on text where
// the needle's first byte is common. Needles of one byte use memchr. Where
// whole comparisons that fail start to cost more than the scan (a needle
// of repeated bytes in a run of them), memmem, linear for any needle,
// finishes the search, so no text makes it quadratic.
//
// Thread safety: a LiteralFinder is immutable after construction; any
// number of threads may search with it at once.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace corvane::util {

class LiteralFinder {
 public:
  LiteralFinder() = default;
  // Searches for `needle` (may be empty: found at every offset).
  explicit LiteralFinder(std::string_view needle);

  // The offset of the first occurrence of the needle in `hay` that starts
  // at or after `from`, or npos.
  std::size_t find(std::string_view hay, std::size_t from = 0) const;

  std::string_view needle() const { return needle_; }

 private:
  std::string needle_;
  // Offsets in the needle of the two bytes the scan compares (equal for a
  // needle of one byte).
  std::size_t rare1_ = 0;
  std::size_t rare2_ = 0;
};

}  // namespace corvane::util
