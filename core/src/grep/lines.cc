/*
 * Cuts text into borrowed line views, collects the indexes of lines the expression matches, and
 * copies each merged window into a string of its own, so results outlive the views.
 */
#include "grep/lines.h"

#include <re2/re2.h>

#include "util/regex.h"

namespace corvane::grep {

void split_lines(std::string_view text, std::vector<std::string_view>& out) {
  out.clear();
  std::size_t from = 0;
  for (std::size_t at; (at = text.find('\n', from)) != std::string_view::npos; from = at + 1)
    out.push_back(text.substr(from, at - from));
  // Also runs when nothing is left: "a\n" gives "a" and "". A carriage return stays in its line.
  out.push_back(text.substr(from));
}

std::string join_lines(std::span<const std::string_view> lines) {
  std::string out;
  if (lines.empty()) return out;
  // Counts the separators; the return above keeps this unsigned subtraction from wrapping on an
  // empty list.
  std::size_t bytes = lines.size() - 1;
  for (const std::string_view line : lines) bytes += line.size();
  out.reserve(bytes);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out.push_back('\n');
    out.append(lines[i]);
  }
  return out;
}

void append_line_windows(std::span<const std::string_view> lines, const re2::RE2& regex,
                         std::uint64_t context, std::vector<RipgrepLinesGroup>& out) {
  std::vector<std::size_t> hits;
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (RE2::PartialMatch(re2::StringPiece(lines[i].data(), lines[i].size()), regex))
      hits.push_back(i);
  // With 10 lines, context 1 and hits 2 and 5, [1, 4) and [4, 7) touch and merge: lines {3, 6},
  // context_start 2, context_end 7.
  merge_windows(
      hits.size(), [&](std::size_t m) { return hits[m]; }, lines.size(), context,
      [&](std::size_t first, std::size_t last, std::uint64_t start, std::uint64_t end) {
        RipgrepLinesGroup g;
        g.lines.reserve(last - first);
        for (std::size_t m = first; m < last; ++m) g.lines.push_back(hits[m] + 1);
        g.context_start = start + 1;
        // The exclusive 0-based end equals the inclusive 1-based last line, so nothing is added.
        g.context_end = end;
        g.content = join_lines(
            lines.subspan(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
        out.push_back(std::move(g));
      });
}

std::expected<std::vector<RipgrepLinesGroup>, std::string> ripgrep_lines(
    std::span<const std::string> text_lines, std::string_view pattern, std::uint64_t context) {
  auto regex = util::compile_regex(pattern);
  if (!regex) return std::unexpected("Invalid regex: " + regex.error());
  // Elements are not split again, so one holding a line feed still counts as one line.
  std::vector<std::string_view> views(text_lines.begin(), text_lines.end());
  std::vector<RipgrepLinesGroup> out;
  append_line_windows(views, **regex, context, out);
  return out;
}

}  // namespace corvane::grep
