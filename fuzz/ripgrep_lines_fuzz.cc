// ripgrep_lines over any pattern, list of lines and context: no crash, and
// windows that are well formed, ascending, apart from each other, and whose
// content is exactly their lines.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_util.h"
#include "fuzzer/FuzzedDataProvider.h"
#include "grep/lines.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const std::uint64_t context = in.ConsumeIntegralInRange<std::uint64_t>(0, 5);
  const std::string pattern = in.ConsumeRandomLengthString(48);
  const std::vector<std::string> lines =
      corvane::fuzz::split_lines(in.ConsumeRemainingBytesAsString());
  const auto r = corvane::grep::ripgrep_lines(lines, pattern, context);
  if (!r) return 0;
  std::uint64_t previous_end = 0;
  for (const auto& g : *r) {
    if (g.lines.empty() || g.context_start < 1 || g.context_end > lines.size() ||
        g.context_start > g.lines.front() || g.context_end < g.lines.back() ||
        (previous_end && g.context_start <= previous_end + 1))
      std::abort();
    std::string content;
    for (std::uint64_t k = g.context_start; k <= g.context_end; ++k) {
      if (k > g.context_start) content += '\n';
      content += lines[k - 1];
    }
    if (content != g.content) std::abort();
    previous_end = g.context_end;
  }
  return 0;
}
