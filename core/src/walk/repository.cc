/*
 * Decides whether a directory is a repository top by opening what its ".git" leads to, checking
 * HEAD there, following "commondir" if it names another directory, and testing that for "objects"
 * and "refs". A step that fails returns a closed Fd, which derive() takes as no repository.
 */
#include "walk/repository.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "util/ascii.h"
#include "walk/small_file.h"

namespace corvane::walk {
namespace {

using util::Fd;

// Whether the git directory `gfd` has a HEAD that git accepts: a symbolic
// link into "refs/", a "ref: refs/..." file, or an object name.
bool valid_head(int gfd) {
  struct stat st;
  if (::fstatat(gfd, "HEAD", &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (S_ISLNK(st.st_mode)) {
    char buf[256];
    ssize_t n = ::readlinkat(gfd, "HEAD", buf, sizeof buf - 1);
    return n >= 5 && std::memcmp(buf, "refs/", 5) == 0;
  }
  std::string text = read_small_file(gfd, "HEAD");
  std::string_view t(text);
  if (t.starts_with("ref:")) {
    t.remove_prefix(4);
    while (!t.empty() && util::is_ascii_blank_or_eol(static_cast<unsigned char>(t[0])))
      t.remove_prefix(1);
    if (t.starts_with("refs/")) return true;
    // The whole text is restored for the object name test, which a "ref:" text then fails because
    // "r" is no hex digit.
    t = text;
  }
  // Only the first 40 characters are tested, so a final newline or a longer object name is
  // accepted.
  if (t.size() < 40) return false;
  for (std::size_t i = 0; i < 40; ++i)
    if (!util::is_ascii_hex(static_cast<unsigned char>(t[i]))) return false;
  return true;
}

}  // namespace

Fd repository_common_dir(int dir_fd) {
  constexpr int DIR_OPEN = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  struct stat st;
  if (::fstatat(dir_fd, ".git", &st, 0) != 0) return {};
  Fd gdir;
  if (S_ISDIR(st.st_mode)) {
    gdir = Fd(::openat(dir_fd, ".git", DIR_OPEN));
  } else if (S_ISREG(st.st_mode)) {
    std::string text = read_small_file(dir_fd, ".git");
    if (!text.starts_with("gitdir: ")) return {};
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (text.size() <= 8) return {};
    // A relative path starts at the work tree, while an absolute one makes openat ignore `dir_fd`.
    gdir = Fd(::openat(dir_fd, text.c_str() + 8, DIR_OPEN));
  }
  if (!gdir || !valid_head(gdir.get())) return {};
  Fd common;
  std::string cd = read_small_file(gdir.get(), "commondir");
  while (!cd.empty() && (cd.back() == '\n' || cd.back() == '\r')) cd.pop_back();
  if (cd.empty()) {
    common = std::move(gdir);
  } else {
    // Relative to the git directory: "../.." in ".git/worktrees/x" leads back to ".git".
    common = Fd(::openat(gdir.get(), cd.c_str(), DIR_OPEN));
    if (!common) return {};
  }
  if (::faccessat(common.get(), "objects", X_OK, 0) != 0 ||
      ::faccessat(common.get(), "refs", X_OK, 0) != 0)
    return {};
  return common;
}

}  // namespace corvane::walk
