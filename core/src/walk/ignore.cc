/*
 * Builds the chain of ignore files that applies to each directory, sharing the parent's node when
 * a directory adds nothing. ancestors() seeds a root's chain by applying derive() from "/"
 * downwards; a walk then calls derive() for the directories it reads and hands each result to the
 * subdirectories. Nodes are filled before they are published as const, so the state that changes
 * later is the global excludes, guarded by a once flag.
 */
#include "walk/ignore.h"

#include <fcntl.h>
#include <unistd.h>

#include <utility>

#include "util/fd.h"
#include "walk/git_config.h"
#include "walk/repository.h"
#include "walk/small_file.h"

namespace corvane::walk {
namespace {

using util::Fd;

// The compiled patterns of an ignore file's text; null when it holds none.
std::shared_ptr<const glob::GlobSet> compile(std::string_view text) {
  auto pats = glob::parse_ignore_text(text);
  if (pats.empty()) return nullptr;
  auto set = glob::GlobSet::build(pats);
  if (!set || set->empty()) return nullptr;
  return std::make_shared<const glob::GlobSet>(std::move(*set));
}

}  // namespace

std::shared_ptr<const IgnoreNode> IgnoreTree::derive(
    const std::shared_ptr<const IgnoreNode>& parent, int dir_fd, bool has_ignore,
    bool has_gitignore, bool has_git, const IgnoreBase& base) {
  Fd common;
  if (git_ && has_git) common = repository_common_dir(dir_fd);
  const bool repo_top = static_cast<bool>(common);
  const bool in_repo = parent->in_repo || repo_top;
  const bool read_gitignore = git_ && in_repo && has_gitignore;
  // A repository top needs its own node even when it has no ignore file, because the parent's git
  // rules must not reach into it.
  if (!has_ignore && !read_gitignore && !repo_top) return parent;
  auto node = std::make_shared<IgnoreNode>();
  node->in_repo = in_repo;
  auto add = [&](std::vector<IgnoreFile>& v, std::shared_ptr<const glob::GlobSet> set) {
    if (set) v.push_back(IgnoreFile{std::move(set), base.skip, base.prefix});
  };
  if (has_ignore) add(node->ignores, compile(read_small_file(dir_fd, ".ignore")));
  // The parent's files go after this directory's own, since first_mark() stops at the first file
  // that matches and the deepest must win.
  node->ignores.insert(node->ignores.end(), parent->ignores.begin(), parent->ignores.end());
  // Like git, a .gitignore that is a symbolic link is not read.
  if (read_gitignore)
    add(node->gits, compile(read_small_file(dir_fd, ".gitignore", /*follow=*/false)));
  // At a repository top the parent's git files are not copied, which ends the rules of an
  // enclosing repository here.
  if (repo_top) {
    add(node->gits, compile(read_small_file(common.get(), "info/exclude")));
    add(node->gits, global(dir_fd));
  } else if (git_) {
    node->gits.insert(node->gits.end(), parent->gits.begin(), parent->gits.end());
  }
  return node;
}

std::shared_ptr<const IgnoreNode> IgnoreTree::ancestors(const std::string& real) {
  auto node = std::make_shared<const IgnoreNode>();
  if (real.empty() || real[0] != '/') return node;
  // Every proper ancestor, from "/" down.
  std::vector<std::size_t> cuts;  // length of each ancestor's path
  cuts.push_back(1);
  for (std::size_t i = 1; i < real.size(); ++i)
    if (real[i] == '/') cuts.push_back(i);
  if (real.size() == 1) return node;  // the root is "/"
  for (std::size_t cut : cuts) {
    std::string dir = real.substr(0, cut);
    Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) continue;
    bool has_git = ::faccessat(fd.get(), ".git", F_OK, AT_SYMLINK_NOFOLLOW) == 0;
    bool has_ignore = ::faccessat(fd.get(), ".ignore", F_OK, 0) == 0;
    bool has_gitignore = ::faccessat(fd.get(), ".gitignore", F_OK, AT_SYMLINK_NOFOLLOW) == 0;
    IgnoreBase base;
    // For "/a/b" the cuts are 1 and 2: "/" gets the prefix "a/b/" and "/a" gets "b/", so an entry
    // "x" is matched as "a/b/x" and "b/x".
    std::size_t start = cut == 1 ? 1 : cut + 1;
    base.prefix = real.substr(start) + "/";
    node = derive(node, fd.get(), has_ignore, has_gitignore, has_git, base);
  }
  return node;
}

// An absolute path (the usual case) is read once per walk; a relative one
// is relative to each repository's top, as in git.
std::shared_ptr<const glob::GlobSet> IgnoreTree::global(int repo_fd) {
  std::call_once(global_once_, [this] {
    global_path_ = global_excludes_path();
    if (global_path_ && global_path_->starts_with('/')) global_ = load_global(AT_FDCWD);
  });
  // Both members are written only inside the once call, so they can be read here without a lock.
  if (!global_path_ || global_path_->starts_with('/')) return global_;
  return load_global(repo_fd);
}

// Needs global_path_ to hold a value; both calls in global() test that first.
std::shared_ptr<const glob::GlobSet> IgnoreTree::load_global(int dir_fd) const {
  if (global_path_->empty()) return nullptr;
  return compile(read_small_file(dir_fd, global_path_->c_str()));
}

}  // namespace corvane::walk
