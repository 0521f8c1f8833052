// The per-directory ignore chain of a walk: which ignore files are in force
// for the entries of each directory, and what they say about one entry.
// Internal to the walk.
//
// A directory's node holds the `.ignore` files from it up to the filesystem
// root and, inside a git repository, the `.gitignore` files up to the
// repository's top, then the repository's `info/exclude`, then the user's
// global excludes file. A node is built once and shared (read-only) by
// every subdirectory that adds no ignore file of its own. An `IgnoreTree`
// may be used by several threads at once.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "walk/glob.h"

namespace corvane::walk {

// One ignore file with the place its patterns are relative to. Entry paths
// are kept relative to their walk root; a file inside the walk drops the
// first `skip` bytes of that path, a file above the root puts `prefix`
// (the root's path below the file's directory, with a final "/") before it.
struct IgnoreFile {
  std::shared_ptr<const glob::GlobSet> set;
  std::size_t skip = 0;
  std::string prefix;
};

// The ignore files in force for the entries of one directory.
struct IgnoreNode {
  std::vector<IgnoreFile> ignores;  // `.ignore` files, deepest first
  // `.gitignore` files up to the repository root, deepest first, then the
  // repository's exclude file, then the global excludes file.
  std::vector<IgnoreFile> gits;
  bool in_repo = false;
};

// Where a directory sits: inside the walk (`skip` for its entries) or above
// the root (`prefix`).
struct IgnoreBase {
  std::size_t skip = 0;
  std::string prefix;
};

// Decision of an ignore chain: none, leave out, keep.
enum class IgnoreMark : std::uint8_t { None, Ignore, Whitelist };

// The decision of one list of ignore files: the first (deepest) that
// matches decides.
inline IgnoreMark first_mark(const std::vector<IgnoreFile>& files, std::string_view rel,
                             std::string_view name, bool is_dir, std::string& scratch) {
  for (const IgnoreFile& f : files) {
    std::string_view p;
    if (f.prefix.empty()) {
      p = rel.substr(std::min(f.skip, rel.size()));
    } else {
      scratch.assign(f.prefix);
      scratch.append(rel);
      p = scratch;
    }
    int i = f.set->last_match(p, name, is_dir);
    if (i >= 0) return f.set->negated(i) ? IgnoreMark::Whitelist : IgnoreMark::Ignore;
  }
  return IgnoreMark::None;
}

// What `node` says about an entry: its `.ignore` files first, and only when
// they say nothing, its git files. `rel` is the entry's path below its walk
// root, `name` its final component; `scratch` is the caller's buffer for
// joined paths.
// Inline: it runs for every entry of a walk.
inline IgnoreMark ignore_mark(const IgnoreNode& node, std::string_view rel, std::string_view name,
                              bool is_dir, std::string& scratch) {
  IgnoreMark mark = first_mark(node.ignores, rel, name, is_dir, scratch);
  if (mark == IgnoreMark::None) mark = first_mark(node.gits, rel, name, is_dir, scratch);
  return mark;
}

class IgnoreTree {
 public:
  // `respect_gitignore`: whether git's files (`.gitignore`, exclude, global
  // excludes) take part; `.ignore` files always do.
  explicit IgnoreTree(bool respect_gitignore) : git_(respect_gitignore) {}

  // The node for the entries of the directory `dir_fd`, from its parent's
  // node and the names it holds (`has_git`: an entry named ".git", which
  // makes the directory the top of a repository when git would take it for
  // one). Returns `parent` itself when the directory adds nothing.
  std::shared_ptr<const IgnoreNode> derive(const std::shared_ptr<const IgnoreNode>& parent,
                                           int dir_fd, bool has_ignore, bool has_gitignore,
                                           bool has_git, const IgnoreBase& base);

  // The chain of ignore files of the directories above a root, for the
  // root's own entries. `real` is the root's canonical path (empty: none
  // known, and the chain is empty).
  std::shared_ptr<const IgnoreNode> ancestors(const std::string& real);

 private:
  // The global excludes of the repository whose work tree is `repo_fd`.
  std::shared_ptr<const glob::GlobSet> global(int repo_fd);
  std::shared_ptr<const glob::GlobSet> load_global(int dir_fd) const;

  bool git_;
  std::once_flag global_once_;
  std::optional<std::string> global_path_;
  std::shared_ptr<const glob::GlobSet> global_;
};

}  // namespace corvane::walk
