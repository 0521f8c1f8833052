// The small files a walk consults: ignore files, git's HEAD, "gitdir: "
// and "commondir" files, configuration files. Internal to the walk.
#pragma once

#include <string>

#include "util/regular_file.h"

namespace corvane::walk {

// Whole contents of the regular file `dir_fd`/`name`; empty when it cannot
// be opened, when it is a symbolic link and `follow` is false, or when it is
// no regular file (FIFOs and devices are never waited on). A read that
// fails part way keeps what it read. Read up to the size the file reported
// when opened, and at most 64 MiB: such files are small, and the cap keeps
// a stray huge file from costing more than it could ever be worth.
inline std::string read_small_file(int dir_fd, const char* name, bool follow = true) {
  std::string out;
  auto file = util::RegularFile::open(dir_fd, name, follow);
  if (!file) return out;
  constexpr util::ReadOptions SMALL{
      .max_bytes = 64u << 20, .over_cap = util::OverCap::Truncate, .read_to = util::ReadTo::Size};
  // A failed read leaves in `out` what it read, which is what is wanted.
  (void)file->read_into(out, SMALL);
  return out;
}

}  // namespace corvane::walk
