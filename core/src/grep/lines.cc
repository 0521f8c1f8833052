/*
 * Scans the lines once in order, holding one open window that each later match either extends or
 * closes. A closed window becomes a result with its own copy of the text, so results may outlive
 * the input. The entry that takes a pattern compiles it first, then runs the same scan over views
 * of the caller's strings.
 */
#include "grep/lines.h"

#include <re2/re2.h>

#include <algorithm>

#include "util/regex.h"

namespace corvane::grep {
namespace {

// A window while it is being merged: matching line numbers (1-based) and the
// 0-based range [start, end) of its lines.
struct Group {
  std::vector<std::uint64_t> lines;
  std::size_t start = 0;
  std::size_t end = 0;
};

RipgrepLinesGroup finish(Group&& g, std::span<const std::string_view> lines) {
  RipgrepLinesGroup out;
  out.lines = std::move(g.lines);
  out.context_start = g.start + 1;
  out.context_end = g.end;
  // Counts one byte per line for the separators, one more than needed.
  std::size_t bytes = g.end - g.start;
  for (std::size_t i = g.start; i < g.end; ++i) bytes += lines[i].size();
  out.content.reserve(bytes);
  for (std::size_t i = g.start; i < g.end; ++i) {
    if (i != g.start) out.content.push_back('\n');
    out.content.append(lines[i]);
  }
  return out;
}

}  // namespace

void append_line_windows(std::span<const std::string_view> lines, const re2::RE2& regex,
                         std::uint64_t context, std::vector<RipgrepLinesGroup>& out) {
  const std::size_t n = lines.size();
  Group current;
  bool open = false;
  for (std::size_t i = 0; i < n; ++i) {
    if (!RE2::PartialMatch(re2::StringPiece(lines[i].data(), lines[i].size()), regex)) continue;
    // Line k = i + 1; the window is [k - 1 - context, k + context) clamped,
    // computed without overflow for any context.
    const std::size_t start = context >= i ? 0 : i - static_cast<std::size_t>(context);
    const std::size_t end = context >= n - i - 1 ? n : i + 1 + static_cast<std::size_t>(context);
    if (open && current.end >= start) {
      current.lines.push_back(i + 1);
      current.end = std::max(current.end, end);
      continue;
    }
    if (open) out.push_back(finish(std::move(current), lines));
    current = Group{{i + 1}, start, end};
    open = true;
  }
  // The last window has no later match to close it.
  if (open) out.push_back(finish(std::move(current), lines));
}

std::expected<std::vector<RipgrepLinesGroup>, std::string> ripgrep_lines(
    std::span<const std::string> text_lines, std::string_view pattern, std::uint64_t context) {
  auto regex = util::compile_regex(pattern);
  if (!regex) return std::unexpected("Invalid regex: " + regex.error());
  std::vector<std::string_view> views(text_lines.begin(), text_lines.end());
  std::vector<RipgrepLinesGroup> out;
  append_line_windows(views, **regex, context, out);
  return out;
}

}  // namespace corvane::grep
