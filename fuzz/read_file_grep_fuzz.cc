// read_file's in-file search: compile_grep on any pattern and grep_lines
// over any lines. No crash, and the block search (all lines in one pass)
// gives exactly what the line-by-line search gives.
#include <re2/re2.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "files/read_file.h"
#include "fuzz_util.h"
#include "fuzzer/FuzzedDataProvider.h"

namespace files = corvane::files;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const std::uint64_t context = in.ConsumeIntegralInRange<std::uint64_t>(0, 4);
  // Left absent, the search has no match limit; when set, the limit can be 0, so the case of no
  // allowed matches is covered too.
  std::optional<std::uint64_t> max_matches;
  if (in.ConsumeBool()) max_matches = in.ConsumeIntegralInRange<std::uint64_t>(0, 8);
  // The string ends at 48 bytes or earlier, at a backslash followed by another character; what is
  // left of the input becomes the text.
  const std::string pattern = in.ConsumeRandomLengthString(48);
  const std::string text = in.ConsumeRemainingBytesAsString();
  auto compiled = files::compile_grep(pattern);
  if (!compiled) return 0;
  const std::vector<std::string> pieces = corvane::fuzz::split_lines(text);
  std::vector<files::NumberedLine> lines;
  for (std::size_t i = 0; i < pieces.size(); ++i) lines.push_back({i + 1, pieces[i]});

  // This must run before the reset below, since both searches share the one compiled object and
  // differ only in whether block is set.
  const files::GrepResult r = files::grep_lines(lines, *compiled, context, max_matches);
  if (compiled->block) {
    compiled->block.reset();
    const files::GrepResult alone = files::grep_lines(lines, *compiled, context, max_matches);
    // The counts are compared as well as the lines, so a miscount fails even when the output is
    // the same.
    if (alone.lines != r.lines || alone.total_matches != r.total_matches ||
        alone.shown_matches != r.shown_matches) {
      std::fprintf(stderr, "block search: %llu matches, line by line: %llu\n",
                   static_cast<unsigned long long>(r.total_matches),
                   static_cast<unsigned long long>(alone.total_matches));
      std::abort();
    }
  }
  return 0;
}
