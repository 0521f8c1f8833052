// Reading one text file for an agent, but only a file inside one of the
// directories the caller allows: the whole file with line numbers, a line
// range, table rows under the first line, one HTML element picked by its id,
// or the lines matching a pattern with context, optionally converted from
// HTML first and cut to a byte budget with a note saying what was cut.
//
// The access check works on canonical paths (every symbolic link resolved,
// no "." or ".."), compares whole path components, and the file is then
// opened component by component without following any link, so a link
// swapped in after the check cannot lead outside either.
//
// No shared state; the transform callback is called on the caller's thread.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/callbacks.h"
#include "util/find_literal.h"

namespace re2 {
class RE2;
}

namespace corvane::files {

// Options of one read; texts are borrowed for the duration of the call.
struct ReadFileOptions {
  std::optional<std::string_view> section;  // none; the id of the HTML element to return
  std::optional<std::uint64_t> start_line;  // 1; 0 counts as 1
  std::optional<std::uint64_t> end_line;    // the last line; capped at it
  std::optional<std::pair<std::uint64_t, std::uint64_t>> rows;  // none; data rows, from 0
  std::optional<std::uint64_t> max_chars;     // no limit; byte budget of the result
  TransformFn transform;                      // none (empty); applied to the file text first
  bool html = false;                          // false; convert from HTML to text
  std::optional<std::string_view> grep;       // none; pattern of the in-file search
  std::optional<std::uint64_t> grep_context;  // 2; lines shown around each match
  std::optional<std::uint64_t> max_matches;   // all; matches that get a context window
};

// One line of a text with its number.
struct NumberedLine {
  std::uint64_t number = 0;
  std::string_view text;
};

// The in-file search's result.
struct GrepResult {
  std::vector<std::string> lines;   // numbered lines and "--" separators
  std::uint64_t total_matches = 0;  // lines that match
  std::uint64_t shown_matches = 0;  // matches that got a window
};

// The result text for `file_path` (relative or absolute) read inside
// `allowed_dirs` with `options`. Every failure is the returned text, which
// then begins with "Error". Never throws on its own; a transform may unwind
// through it.
std::string read_file(std::string_view file_path, std::span<const std::string> allowed_dirs,
                      const ReadFileOptions& options);

// A compiled in-file search pattern: the pattern matched against each line
// alone, and, when the pattern allows it, a second form that finds the
// matching lines of a whole block of consecutive lines in one pass, and a
// literal that lets a search look only at the lines holding it.
struct GrepPattern {
  GrepPattern();
  GrepPattern(GrepPattern&&) noexcept;
  GrepPattern& operator=(GrepPattern&&) noexcept;
  ~GrepPattern();

  std::unique_ptr<re2::RE2> line;   // never null once compiled
  std::unique_ptr<re2::RE2> block;  // null when only line by line is exact
  util::LiteralFinder literal;      // bytes every match contains; empty: none known
  bool literal_is_whole = false;    // the pattern matches exactly `literal`
};

// `pattern` compiled for `grep_lines`, or the message
// "Error: invalid grep pattern: {}". Throws only std::bad_alloc.
[[nodiscard]] std::expected<GrepPattern, std::string> compile_grep(std::string_view pattern);

// The lines of `lines` (in order) that contain a match of `pattern`, each
// with `context` lines around it; only the first `max_matches` matches get
// windows when given. Windows that overlap or touch are merged.
GrepResult grep_lines(std::span<const NumberedLine> lines, const GrepPattern& pattern,
                      std::uint64_t context, std::optional<std::uint64_t> max_matches);

}  // namespace corvane::files
