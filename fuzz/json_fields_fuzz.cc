// ripgrep_json_fields over any document text, pattern and context: no
// crash, windows well formed, and the result within its documented budget.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzzer/FuzzedDataProvider.h"
#include "grep/json_grep.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const std::uint64_t context = in.ConsumeIntegralInRange<std::uint64_t>(0, 4);
  const std::string pattern = in.ConsumeRandomLengthString(32);
  const std::string doc = in.ConsumeRemainingBytesAsString();
  const auto r = corvane::json_grep::ripgrep_json_fields(doc, pattern, context);
  if (!r) return 0;
  std::size_t total = 0;
  for (const auto& m : *r) {
    if (m.lines.empty() || m.context_start > m.lines.front() || m.context_end < m.lines.back())
      std::abort();
    for (std::size_t i = 1; i < m.lines.size(); ++i)
      if (m.lines[i - 1] >= m.lines[i]) std::abort();
    total += m.field.size() + m.content.size();
  }
  if (total > corvane::json_grep::result_budget(doc.size())) std::abort();
  return 0;
}
