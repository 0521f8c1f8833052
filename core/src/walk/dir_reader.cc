/*
 * Lists a directory from raw getdents64 records and maps file modes to entry kinds. Names are
 * packed into one string and entries refer to them by offset, so they stay good when the string's
 * buffer moves.
 */
#include "walk/dir_reader.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace corvane::walk {

bool list_directory(int fd, std::vector<char>& buf, DirListing& out) {
  out.clear();
  for (;;) {
    ssize_t n = ::getdents64(fd, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return !out.ents.empty();
    }
    if (n == 0) return true;
    for (ssize_t pos = 0; pos < n;) {
      auto* d = reinterpret_cast<struct dirent64*>(buf.data() + pos);
      // Advances before the `continue` below, which would otherwise read the "." record forever.
      pos += d->d_reclen;
      const char* nm = d->d_name;
      std::size_t len = std::strlen(nm);
      if ((len == 1 && nm[0] == '.') || (len == 2 && nm[0] == '.' && nm[1] == '.')) continue;
      if (nm[0] == '.') {
        std::string_view v(nm, len);
        if (v == ".ignore") out.has_ignore = true;
        if (v == ".gitignore") out.has_gitignore = true;
        if (v == ".git") out.has_git = true;
      }
      // The offset is taken before the name is appended; after "a" and its NUL, the next entry
      // starts at 2.
      out.ents.push_back(DirEntry{static_cast<std::uint32_t>(out.names.size()),
                                  static_cast<std::uint32_t>(len), d->d_type});
      // The extra byte is the NUL that `c_name` relies on.
      out.names.append(nm, len + 1);
    }
  }
}

EntryKind kind_of_mode(unsigned mode) {
  if (S_ISREG(mode)) return EntryKind::File;
  if (S_ISDIR(mode)) return EntryKind::Directory;
  if (S_ISLNK(mode)) return EntryKind::Symlink;
  return EntryKind::Other;
}

EntryKind kind_by_stat(int dir_fd, const char* name) {
  struct stat st;
  if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return EntryKind::Other;
  return kind_of_mode(st.st_mode);
}

}  // namespace corvane::walk
