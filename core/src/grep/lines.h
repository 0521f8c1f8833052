// Line search over text handed in by the caller: a regular expression is
// tested against each line, and every run of nearby matches is reported once
// as a window of lines with a fixed number of context lines around each
// match, merged when windows touch or overlap. No file access. Pure and
// thread-safe. The window arithmetic (`merge_windows`) and the splitting and
// joining of lines are shared with file reading, the JSON-field search and
// the element cache's drill-down.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace re2 {
class RE2;
}

namespace corvane::grep {

// One merged window of matches.
struct RipgrepLinesGroup {
  std::vector<std::uint64_t> lines;  // 1-based numbers of the matching lines, ascending
  std::uint64_t context_start = 0;   // 1-based number of the window's first line
  std::uint64_t context_end = 0;     // 1-based number of its last line (inclusive)
  std::string content;               // lines context_start..context_end joined by "\n"
};

// Calls `emit(first, last, start, end)` once per merged window, in order:
// hits number `hits`, hit m lies on the 0-based line `position(m)`
// (ascending) of `count` lines, and opens the lines [p - context, p +
// context] clamped to [0, count); a window that touches or overlaps the one
// before is merged into it. `first`..`last` (exclusive) are the hits of the
// window, [start, end) its 0-based lines. No overflow for any context.
template <class Position, class Emit>
void merge_windows(std::size_t hits, Position position, std::uint64_t count, std::uint64_t context,
                   Emit emit) {
  std::uint64_t start = 0, end = 0;
  std::size_t first = 0;
  for (std::size_t m = 0; m < hits; ++m) {
    const std::uint64_t p = position(m);
    const std::uint64_t s = context >= p ? 0 : p - context;
    const std::uint64_t e = context >= count - std::min(count, p + 1) ? count : p + 1 + context;
    if (m > 0 && s <= end) {
      end = std::max(end, e);
      continue;
    }
    if (m > 0) emit(first, m, start, end);
    start = s;
    end = e;
    first = m;
  }
  if (hits > 0) emit(first, hits, start, end);
}

// The lines of `text`, split at each line feed (which no line keeps): one
// more than its line feeds, so "" is one empty line and a final line feed
// ends with an empty line. Replaces the contents of `out`; views into `text`.
void split_lines(std::string_view text, std::vector<std::string_view>& out);

// `lines` joined by line feeds, in one allocation.
std::string join_lines(std::span<const std::string_view> lines);

// Runs `pattern` (compiled anew, default settings) over `text_lines`, each
// element one line. Returns the windows in line order, or
// "Invalid regex: {}" with the engine's text when the pattern does not
// compile (also for an empty list).
[[nodiscard]] std::expected<std::vector<RipgrepLinesGroup>, std::string> ripgrep_lines(
    std::span<const std::string> text_lines, std::string_view pattern, std::uint64_t context);

// The windows of `regex` over `lines`, appended to `out` in line order. A
// line matches when `regex` matches anywhere in it; each match opens the
// window [k - context, k + context] clamped to the lines, and a window that
// touches or overlaps the previous one is merged into it.
void append_line_windows(std::span<const std::string_view> lines, const re2::RE2& regex,
                         std::uint64_t context, std::vector<RipgrepLinesGroup>& out);

}  // namespace corvane::grep
