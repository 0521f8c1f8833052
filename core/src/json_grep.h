// JSON-field search: a regular expression over every string value of a JSON
// document handed in by the caller. Each string value is split into lines and
// searched like `grep::ripgrep_lines`; each window names the value by its
// field path ("a.b[0]", "[2]", "" for a top-level string). Object members are
// visited in sorted byte order of their keys; keys, numbers, booleans and
// null are never searched.
//
// Each thread keeps the last pattern it compiled (`CACHED_RE`), so repeated
// calls with one pattern compile it once per thread. No lock is needed.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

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
// "Invalid regex: {}" (checked first) or "Invalid JSON: {}" (the reader's
// text, naming line and column). Never a partial result.
[[nodiscard]] std::expected<std::vector<JsonGrepMatch>, std::string> ripgrep_json_fields(
    std::string_view json_str, std::string_view pattern, std::uint64_t context);

// The expression held by this thread's pattern cache, or null when it is
// empty. Lets tests see whether a call compiled its pattern anew.
const re2::RE2* cached_regex();

}  // namespace corvane::json_grep
