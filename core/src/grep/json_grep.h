// JSON-field search: a regular expression over every string value of a JSON
// document handed in by the caller. Each string value is split into lines and
// searched like `grep::ripgrep_lines`; each window names the value by its
// field path ("a.b[0]", "[2]", "" for a top-level string). Object members are
// visited in sorted byte order of their keys; keys, numbers, booleans and
// null are never searched.
//
// Patterns come from the per-thread last-pattern cache of util/regex.h
// (`CACHED_RE`, shared with the element cache's drill-down), so repeated
// calls with one pattern compile it once per thread. No lock is needed.
// `append_value_windows` is the walk itself, for callers that hold a parsed
// value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"

namespace re2 {
class RE2;
}

namespace corvane::json_grep {

// One merged window inside one string value.
struct JsonGrepMatch {
  std::string field;                 // path of the string value in the document
  std::vector<std::uint64_t> lines;  // 1-based matching lines within the value, ascending
  std::uint64_t context_start = 0;   // 1-based first line of the window
  std::uint64_t context_end = 0;     // 1-based last line of the window (inclusive)
  std::string content;               // the window's lines joined by "\n"
};

// Searches `json_str` (one strict JSON document) with `pattern` and `context`
// lines around each match. Returns the windows in document order, or
// "Invalid regex: {}" (checked first), "Invalid JSON: {}" (the reader's
// text, naming line and column, or "nesting deeper than 128 levels at byte
// N"), or "Result too large: the matching windows hold more than N bytes of
// field paths and content" past `result_budget`. Never a partial result.
[[nodiscard]] std::expected<std::vector<JsonGrepMatch>, std::string> ripgrep_json_fields(
    std::string_view json_str, std::string_view pattern, std::uint64_t context);

// Called after the walk of each array item that is an object, with the
// item and the index in the output of the first window found inside it (the
// item's windows run from there to the output's end). Nested items come
// before the items that hold them.
using ItemVisitor = std::function<void(const util::Json& item, std::size_t first)>;

// The windows of `regex` in every string value of `value`, appended to `out`
// in document order as `ripgrep_json_fields` finds them, calling
// `after_item` (when set) as described above. Walks with a stack of its own,
// so any depth is safe. False, with `out` partly filled, when the windows
// would hold more than `budget` bytes of field paths and content.
bool append_value_windows(const util::Json& value, const re2::RE2& regex, std::uint64_t context,
                          std::size_t budget, std::vector<JsonGrepMatch>& out,
                          const ItemVisitor& after_item = {});

// The most bytes of field paths and window contents that one search of a
// document of `document_size` bytes returns: twice its size, or 64 MiB
// when that is more. Each window carries its value's whole path, so
// without a bound a long path shared by many values would make the result
// grow with the product of the two.
std::size_t result_budget(std::size_t document_size);

// The expression held by this thread's pattern cache, or null when it is
// empty. Lets tests see whether a call compiled its pattern anew.
const re2::RE2* cached_regex();

}  // namespace corvane::json_grep
