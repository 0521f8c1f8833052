// Reading one directory for the walk: its entries with their `d_type`
// (getdents64, no stat per entry), and the kinds of entries. Internal to
// the walk; a `DirListing` and its buffer belong to one thread at a time.
#pragma once

#include <dirent.h>
#include <fcntl.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "walk/walker.h"

namespace corvane::walk {

// Flags for opening a subdirectory relative to its parent's descriptor:
// never through a symbolic link, never waiting on anything.
inline constexpr int DIR_FLAGS = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;

// Flags for opening a root by its path (a root that is a link is followed).
inline constexpr int ROOT_DIR_FLAGS = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK;

struct DirEntry {
  std::uint32_t off;  // offset of the NUL-terminated name in `names`
  std::uint32_t len;
  unsigned char type;  // d_type
};

// The entries of one directory other than "." and "..", in the order the
// system gave them, and whether the names the ignore chain looks for are
// among them.
struct DirListing {
  std::string names;
  std::vector<DirEntry> ents;
  bool has_ignore = false;
  bool has_gitignore = false;
  bool has_git = false;

  std::string_view name(const DirEntry& e) const {
    return std::string_view(names.data() + e.off, e.len);
  }
  // The entry's name as a C string (NUL-terminated in `names`).
  const char* c_name(const DirEntry& e) const { return names.data() + e.off; }
  void clear() {
    names.clear();
    ents.clear();
    has_ignore = has_gitignore = has_git = false;
  }
};

// Lists the directory `fd` into `out`, using `buf` (not empty) for the raw
// records. False when the directory cannot be read at all; a directory
// whose reading fails part way keeps the entries read before.
bool list_directory(int fd, std::vector<char>& buf, DirListing& out);

// The kind of a file mode.
EntryKind kind_of_mode(unsigned mode);

// The kind of the entry `name` of the directory `dir_fd` by a stat that
// does not follow links; Other when it cannot be had.
EntryKind kind_by_stat(int dir_fd, const char* name);

// The kind of the entry `name` of the directory `dir_fd` from its `d_type`;
// a stat only when the file system gives no type. Inline: it runs for every
// entry of a walk.
inline EntryKind kind_of(int dir_fd, const char* name, unsigned char d_type) {
  switch (d_type) {
    case DT_REG:
      return EntryKind::File;
    case DT_DIR:
      return EntryKind::Directory;
    case DT_LNK:
      return EntryKind::Symlink;
    case DT_UNKNOWN:
      return kind_by_stat(dir_fd, name);
    default:
      return EntryKind::Other;
  }
}

}  // namespace corvane::walk
