// Line search over text handed in by the caller: a regular expression is
// tested against each line, and every run of nearby matches is reported once
// as a window of lines with a fixed number of context lines around each
// match, merged when windows touch or overlap. No file access. Pure and
// thread-safe.
#pragma once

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
