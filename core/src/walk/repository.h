// Repository detection: whether a directory is the top of a git work tree
// that git itself would accept, and where its common git directory is.
// Internal to the walk; thread-safe (no state).
#pragma once

#include "util/fd.h"

namespace corvane::walk {

// The common git directory of the repository whose work tree is the
// directory `dir_fd`, when its ".git" entry is one that git takes for a
// repository: a git directory, or a "gitdir: " file naming one (a linked work
// tree, a submodule, a separate git directory), with a HEAD that git
// accepts and "objects" and "refs" directories. Closed otherwise, so an
// empty or stray ".git" makes no repository, as in git.
util::Fd repository_common_dir(int dir_fd);

}  // namespace corvane::walk
