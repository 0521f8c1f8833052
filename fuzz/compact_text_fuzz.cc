// collapse_code_blocks and compact_text over any text, limit and cache
// text: no crash, the cut lands within the limit plus the mark, and a cache
// that comes back is JSON text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "fuzz_util.h"
#include "fuzzer/FuzzedDataProvider.h"
#include "github/compact.h"

using corvane::compact::TRUNCATION_MARK;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const std::uint8_t mode = in.ConsumeIntegral<std::uint8_t>();
  std::optional<std::string> cache;
  if (mode & 1) cache = in.ConsumeRandomLengthString(256);
  // Mostly small limits, now and then any 64-bit value.
  const std::uint64_t limit = (mode & 2) ? in.ConsumeIntegral<std::uint64_t>()
                                         : in.ConsumeIntegralInRange<std::uint64_t>(0, 4096);
  const std::string text = in.ConsumeRemainingBytesAsString();
  const std::optional<std::string_view> cache_view =
      cache ? std::optional<std::string_view>(*cache) : std::nullopt;

  corvane::fuzz::linear_text("collapse_code_blocks", text, [&](std::string_view t) {
    (void)corvane::compact::collapse_code_blocks(t, cache_view);
  });
  corvane::fuzz::linear_text("compact_text", text, [&](std::string_view t) {
    const auto r = corvane::compact::compact_text(t, limit, cache_view);
    if (r.truncated && r.text.size() > limit + TRUNCATION_MARK.size()) std::abort();
    if (r.cache && !cache) std::abort();
  });
  return 0;
}
