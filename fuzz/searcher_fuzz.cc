// The line searcher over arbitrary buffers: binary bytes, UTF-16 with
// either byte-order mark, CRLF line ends, and multi-line patterns, with and
// without context. No crash; reports ascending, each line once, within the
// input's lines; and the counting sink agrees with the collecting one.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "fuzzer/FuzzedDataProvider.h"
#include "grep/searcher.h"

namespace grep = corvane::grep;

namespace {

// The reports of one search in line order must be apart and ascending: a
// match block covers as many lines as it holds line feeds plus one (its
// own final line feed is dropped from the text).
void check_order(const grep::CollectSink& sink, std::uint64_t max_line) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> spans;  // first, last
  for (const auto& m : sink.line_matches) {
    const auto extra =
        static_cast<std::uint64_t>(std::count(m.content.begin(), m.content.end(), '\n'));
    spans.emplace_back(m.line_number, m.line_number + extra);
  }
  for (const auto& c : sink.context_lines) spans.emplace_back(c.first, c.first);
  std::sort(spans.begin(), spans.end());
  std::uint64_t last = 0;
  for (const auto& [first, end] : spans) {
    if (first == 0 || first <= last || end > max_line) std::abort();
    last = end;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const std::uint8_t mode = in.ConsumeIntegral<std::uint8_t>();
  const std::string pattern = in.ConsumeRandomLengthString(32);
  grep::SearcherOptions options;
  options.before = in.ConsumeIntegralInRange<std::uint64_t>(0, 3);
  options.after = in.ConsumeIntegralInRange<std::uint64_t>(0, 3);
  options.multiline = (mode & 1) != 0;
  std::string text;
  switch ((mode >> 2) & 3) {
    case 1:
      text = "\xff\xfe";  // UTF-16 LE
      break;
    case 2:
      text = "\xfe\xff";  // UTF-16 BE
      break;
    case 3:
      text = "\xef\xbb\xbf";  // UTF-8 BOM
      break;
  }
  std::string body = in.ConsumeRemainingBytesAsString();
  if (mode & 16) {  // CRLF line ends
    std::string crlf;
    for (char c : body) {
      if (c == '\n') crlf += '\r';
      crlf += c;
    }
    body = std::move(crlf);
  }
  text += body;

  auto matcher = grep::build_matcher(pattern, (mode & 32) != 0, options.multiline);
  if (!matcher) return 0;
  grep::Searcher searcher(options);
  grep::CollectSink sink;
  (void)searcher.search_text(**matcher, text, sink);
  check_order(sink, text.size() + 1);
  grep::CountSink count;
  (void)searcher.search_text(**matcher, text, count);
  if (count.matches != sink.line_matches.size()) std::abort();
  if (count.entries !=
      sink.line_matches.size() + sink.context_lines.size() + sink.context_breaks.size())
    std::abort();
  return 0;
}
