// The directory tree: one directory shown to an agent as a box-drawing tree,
// one line per entry, down to a chosen depth. Directories of the last shown
// level carry a summary of what lies directly inside them; files may carry
// their sizes; entries may carry caller annotations, aligned in one column
// per directory. The walk is the gitignore-aware walker of code search
// (sorted, sequential), limited to the shown levels plus one.
//
// Runs on the calling thread; the annotate callback is called on it too.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "util/callbacks.h"

namespace corvane::list_dir {

// Settings of one tree. Every view, span and the callback are borrowed for
// the call.
struct ListDirOptions {
  // Levels shown below the listed directory. Default (absent): 1.
  std::optional<std::uint64_t> depth;
  // Only files matching this gitignore-style glob (relative to the listed
  // directory) are shown; directories always pass the glob, and directories
  // left without entries are pruned. With a glob the ignore files decide
  // nothing. Default: none.
  std::optional<std::string_view> glob;
  // Directory that the root's display name and the annotation paths are
  // given relative to. Default: none.
  std::optional<std::string_view> relative_to;
  // Directory names never entered; replaces the default set (.git,
  // node_modules, build, ...) entirely. Default: none (the default set).
  std::optional<std::span<const std::string>> skip_dirs;
  // Called with each entry's display path; its answer is shown beside the
  // entry. Default: null (no annotations).
  const AnnotateFn* annotate = nullptr;
  // Show directories only (files still count in the summaries). Default: false.
  bool dirs_only = false;
  // Honour .gitignore files, the repository's exclude file and the global
  // excludes file inside git repositories (.ignore files always count).
  // Default: true.
  bool respect_gitignore = true;
  // Show file sizes. Default: false.
  bool include_size = false;
};

// The tree of `path`. Returns the tree text, or "Error: '{}' is not a
// directory." as the result when `path` exists but is no directory. Fails
// with "Cannot resolve '{}': {}" when `path` cannot be made canonical, or
// with the glob compiler's message when `glob` does not compile.
[[nodiscard]] std::expected<std::string, std::string> list_dir(std::string_view path,
                                                               const ListDirOptions& options);

// "{} B" below 1 KiB, else "{:.1} KB", "{:.1} MB" or "{:.1} GB" (unit chosen
// on the byte count, binary multiples, one decimal).
std::string format_size(std::uint64_t bytes);

}  // namespace corvane::list_dir
