// Code search over source roots: the entry behind the Python
// `ripgrep_files`. It validates the output mode and the pattern, walks the
// roots and searches the files (in parallel on worker threads, or, with a
// transform, one by one on the calling thread through the caller's
// callback), and renders the per-file results as one text for an agent:
// matched lines with optional context, file names, or per-file counts, with
// paging and a global match limit. Every outcome, failures included, is the
// returned text.
//
// Thread safety: `ripgrep_files` may run on several threads at once; it
// joins its worker threads before it returns and calls the transform only
// on the calling thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "util/callbacks.h"

namespace corvane::grep {

// The three output modes and their names.
struct OutputMode {
  enum Value : std::uint8_t {
    Content,           // "content": matched lines (and context) under a header
    FilesWithMatches,  // "files_with_matches": one line per file with matches
    Count,             // "count": one line per file with its number of matches
  };
  // Exactly one of the three names (case-sensitive); else "Invalid
  // output_mode '{}'. Use 'content', 'files_with_matches', or 'count'.".
  [[nodiscard]] static std::expected<Value, std::string> from_str(std::string_view text);
};

// Settings of one search. Every view, span and the transform are borrowed
// and must outlive the call.
struct SearchOptions {
  std::optional<std::string_view> glob;         // one glob override; default "*" (none)
  std::optional<std::string_view> type_filter;  // a type name of the walker's table; default none
  std::optional<std::string_view> output_mode;  // default "content"
  bool case_insensitive = false;                // default false
  bool multiline = false;            // matches may span lines, "." matches "\n"; default false
  std::uint64_t context_before = 0;  // default 0: take `context`
  std::uint64_t context_after = 0;   // default 0: take `context`
  std::uint64_t context = 0;         // default 0
  bool line_numbers = true;          // show line numbers in content lines; default true
  std::optional<std::uint64_t> max_results;  // entries per page; default none (all)
  std::uint64_t offset = 0;                  // entries skipped before the page; default 0
  std::optional<std::uint64_t> match_limit;  // stop once this many matches; default none
  std::optional<std::span<const std::string>> skip_dirs;  // default none: the default skip set
  std::optional<std::string_view> relative_to;            // display prefix; default the first root
  bool respect_gitignore = true;                          // default true
  const TransformFn* transform = nullptr;                 // default none: the parallel search
};

// Searches `source_dirs` for `pattern` and returns the rendered result or
// one of the failure texts ("Invalid output_mode ...", "Invalid regex
// pattern: {}", the walker's build messages). Unreadable files contribute
// nothing. Throws std::bad_alloc when memory runs out (on any thread),
// std::runtime_error when a worker thread failed in any other way, and
// whatever the transform throws.
std::string ripgrep_files(std::span<const std::string> source_dirs, std::string_view pattern,
                          const SearchOptions& options);

}  // namespace corvane::grep
