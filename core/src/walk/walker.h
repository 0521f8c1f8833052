// Gitignore-aware directory walks over one or more roots, shared by code
// search and the directory tree.
//
// A walk visits every entry below its roots except what the filters leave
// out, in this order of decision: the glob overrides, then the ignore files
// (`.ignore` always; `.gitignore`, the repository's `info/exclude` and the
// user's global excludes file when `respect_gitignore` is set and the entry
// lies inside a git repository, that is below a `.git` directory or
// "gitdir: " file that git itself accepts; ignore files of a root's parent
// directories count too), then the file-type filter, then the skip set of directory
// names. Hidden entries are walked, symbolic links are not followed, and a
// root is always visited whatever the filters say. Entries that cannot be
// read are passed over silently.
//
// Thread safety: every function here may be called from several threads at
// once; a walk shares nothing with another walk. The parallel walk runs its
// own worker threads and joins all of them before it returns.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::walk {

// Directory names that a walk does not enter unless the caller gives its own
// list. Membership is an exact byte comparison with one path component.
inline constexpr std::array<std::string_view, 14> DEFAULT_SKIP_SET = {
    ".git",  "node_modules", "__pycache__", ".tox",  ".mypy_cache", ".pytest_cache", "dist",
    "build", ".eggs",        "venv",        ".venv", "target",      ".cargo",        ".ruff_cache",
};

// Settings of one walk. Every span and view is borrowed and must outlive the
// call that receives the options.
struct WalkOptions {
  // Roots in walk order; the first one is also the base of the glob
  // overrides. Empty: the walk fails with WalkError::Kind::NoRoots.
  std::span<const std::string> roots;
  // Glob overrides, gitignore syntax with `{a,b}` alternatives, matched
  // against paths relative to the first root (one leading "./" removed).
  // Later globs take precedence over earlier ones. A glob without a leading
  // "!" whitelists what it matches, and while any whitelist glob is present
  // a file that matches none is left out (directories are still entered);
  // a glob with "!" leaves out what it matches. A whitelisted entry passes
  // the ignore files and the type filter. Default: empty (no override).
  // Code search leaves this empty for its glob "*".
  std::span<const std::string> globs;
  // Name of a type of the built-in table (types.h): only files matching one
  // of its globs are visited. Default: none.
  std::optional<std::string_view> type_filter;
  // Directory names not entered; replaces DEFAULT_SKIP_SET entirely (an
  // empty list skips nothing). Default: none, meaning DEFAULT_SKIP_SET.
  std::optional<std::span<const std::string>> skip_dirs;
  // Whether `.gitignore` files, the repository's exclude file and the global
  // excludes file apply (`.ignore` files always do). Default: true.
  bool respect_gitignore = true;
  // Entries more than this many levels below a root are not visited and
  // directories at this depth are not read. Default: none (no limit).
  std::optional<std::size_t> max_depth;
  // Whether directories (roots included) are handed to the visitor as well.
  // Files, symbolic links and other entries always are. Default: false.
  bool report_dirs = false;
  // Whether the roots are canonical paths (no link, no "." or ".."), as
  // resolved by the caller. Each is then opened one component at a time
  // without following any link, so a link swapped into the path after it
  // was resolved is not followed (the root is skipped instead). Sorted walk
  // only. Default: false (a root is opened by its path, links followed).
  bool resolved_roots = false;
  // Worker threads of the parallel walk; 0 means the number of processors
  // available to the process (1 when the system does not say), at most 12.
  // Default: 0.
  std::size_t threads = 0;
};

// Why a walk could not start. The walk reports what failed; each caller
// words it in its own texts.
struct WalkError {
  enum class Kind : std::uint8_t {
    NoRoots,      // `roots` is empty
    UnknownType,  // `type_filter` names no type of the table; `subject` is the name
    InvalidGlob,  // an override glob is malformed; `subject` is the glob
    GlobBuild,    // the globs of the overrides or of the type cannot be compiled together
  };
  Kind kind = Kind::NoRoots;
  std::string subject;
  // The glob compiler's own text for InvalidGlob and GlobBuild ("unclosed
  // character class; missing ']'"); empty otherwise.
  std::string detail;
};

enum class EntryKind : std::uint8_t { File, Directory, Symlink, Other };

// One visited entry. Every view points into the walker's buffers and is valid
// only during the visitor call that receives it.
struct WalkEntry {
  // The root joined with the components below it ("src" + "a/b.py" gives
  // "src/a/b.py"); for a root, the root as given. NUL-terminated.
  std::string_view path;
  // The final component (a suffix of `path`, so NUL-terminated too); for a
  // root, the whole root as given.
  std::string_view name;
  // Descriptor of the directory that holds the entry, open during the call:
  // `openat(parent_fd, name.data(), ...)` opens the entry without resolving
  // the whole path again. AT_FDCWD for a root.
  int parent_fd = -1;
  // The entry's own type, not its link target's (a root's is its target's).
  EntryKind kind = EntryKind::Other;
  // Levels below its root: 0 for a root, 1 for the root's children.
  std::size_t depth = 0;
};

// What a visitor answers for each entry.
enum class WalkState : std::uint8_t {
  Continue,  // go on
  Skip,      // for a directory: do not enter it; otherwise as Continue
  Quit,      // stop the whole walk (every worker) as soon as possible
};

// Visitor of the sequential walk.
using VisitFn = std::function<WalkState(const WalkEntry&)>;
// Visitor of one worker of the parallel walk; it owns the worker's state
// (searcher, buffers, results) and is destroyed on its worker's thread when
// the worker ends, so its destructor is the place to hand results over.
using Visitor = std::move_only_function<WalkState(const WalkEntry&)>;
// Makes one visitor per worker. Called on the calling thread, once for each
// worker, before any worker starts.
using VisitorFactory = std::function<Visitor()>;

// Depth-first walk of every root in the given order, each directory's
// entries sorted by name as bytes, each subdirectory walked where it falls in
// that order; so within one root the order is `util::path_less` of the full
// paths.
// Calls `visit` on the calling thread. Fails before walking anything, with
// the first of: no roots, an unknown type, a malformed override glob, globs
// that cannot be compiled.
[[nodiscard]] std::expected<void, WalkError> walk_sorted(const WalkOptions& options,
                                                         const VisitFn& visit);

// The paths of the regular files of `walk_sorted`, in that order.
[[nodiscard]] std::expected<std::vector<std::filesystem::path>, WalkError> walk_sequential(
    const WalkOptions& options);

// Walks with a pool of worker threads that share one stack of directories;
// each worker calls its own visitor (made by `make_visitor`) for the entries
// it handles, in no particular order, and no lock is held while a worker
// reads a directory or visits an entry. A Quit answer stops every worker
// from taking further entries; entries being visited at that moment finish.
// Blocks until every worker has ended and its visitor has been destroyed.
// Fails as `walk_sorted` does, before making any visitor.
[[nodiscard]] std::expected<void, WalkError> walk_and_search_parallel(
    const WalkOptions& options, const VisitorFactory& make_visitor);

}  // namespace corvane::walk
