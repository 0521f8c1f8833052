#include "files/list_dir.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <system_error>
#include <vector>

#include "util/path.h"
#include "util/utf8.h"
#include "walk/walker.h"

namespace corvane::list_dir {
namespace {

namespace fs = std::filesystem;

// A node of the tree. Children are keyed by their display name, so the
// output is in byte order of the names as shown. Every traversal below keeps
// its own stack, and so does destruction, so a deep tree cannot exhaust the
// C stack.
struct Entry {
  using Children = std::map<std::string, std::unique_ptr<Entry>, std::less<>>;

  Entry() = default;
  Entry(const Entry&) = delete;
  Entry& operator=(const Entry&) = delete;
  ~Entry() {
    std::vector<std::unique_ptr<Entry>> pending;
    auto take = [&](Children& c) {
      for (auto& kv : c) pending.push_back(std::move(kv.second));
      c.clear();
    };
    take(children);
    while (!pending.empty()) {
      std::unique_ptr<Entry> e = std::move(pending.back());
      pending.pop_back();
      take(e->children);
    }
  }

  std::string name;
  std::string path;  // the root's canonical path joined with the components
  std::uint64_t size = 0;
  Children children;
  bool is_dir = false;
  // Entries found directly inside a directory one level below the last
  // shown one: (directories, files).
  std::uint64_t boundary_dirs = 0;
  std::uint64_t boundary_files = 0;
  std::optional<std::string> annotation;
};

constexpr std::string_view LAST = "└── ";
constexpr std::string_view MIDDLE = "├── ";
constexpr std::string_view LAST_EXT = "    ";
constexpr std::string_view MIDDLE_EXT = "│   ";

std::string root_name(const std::string& canon, std::optional<std::string_view> relative_to) {
  if (relative_to) {
    if (auto off = util::strip_path_prefix(canon, *relative_to); off && *off < canon.size()) {
      return util::lossy_utf8(std::string_view(canon).substr(*off));
    }
  }
  // A canonical path is absolute with no final "/" (but for "/" itself).
  const std::string_view last = std::string_view(canon).substr(canon.rfind('/') + 1);
  if (last.empty()) return ".";
  return util::lossy_utf8(last);
}

// Removes every directory below `root` that ends up without children (a
// directory whose children are all removed goes too).
void prune_empty_dirs(Entry& root) {
  struct Frame {
    Entry* dir;
    Entry::Children::iterator it;  // the child being looked at
  };
  std::vector<Frame> stack{{&root, root.children.begin()}};
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.it == f.dir->children.end()) {
      const bool empty = f.dir->children.empty();
      stack.pop_back();
      if (!stack.empty()) {
        Frame& parent = stack.back();
        parent.it = empty ? parent.dir->children.erase(parent.it) : std::next(parent.it);
      }
      continue;
    }
    Entry* child = f.it->second.get();
    if (child->is_dir) {
      stack.push_back({child, child->children.begin()});  // `f` is not used after this
    } else {
      ++f.it;
    }
  }
}

// Calls `annotate` for every entry below `root` in output order, with its
// path below `base` (or its whole path), and stores the answers. Returns
// whether any entry got an annotation.
bool collect_annotations(Entry& root, const std::string& base, const AnnotateFn& annotate) {
  bool any = false;
  struct Frame {
    Entry* dir;
    Entry::Children::iterator it;
  };
  std::vector<Frame> stack{{&root, root.children.begin()}};
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.it == f.dir->children.end()) {
      stack.pop_back();
      continue;
    }
    Entry& child = *(f.it++)->second;
    child.annotation = annotate(util::relativize(fs::path(child.path), std::nullopt, base));
    any |= child.annotation.has_value();
    if (child.is_dir && !child.children.empty()) {
      stack.push_back({&child, child.children.begin()});
    }
  }
  return any;
}

std::string plural(std::uint64_t n) { return n == 1 ? "" : "s"; }

std::string summary(const Entry& dir) {
  if (!dir.children.empty()) return {};
  const std::uint64_t d = dir.boundary_dirs, f = dir.boundary_files;
  if (d > 0 && f > 0) {
    return "           [" + std::to_string(d) + " dir" + plural(d) + ", " + std::to_string(f) +
           " file" + plural(f) + "]";
  }
  if (f > 0) return "           [" + std::to_string(f) + " file" + plural(f) + "]";
  if (d > 0) return "           [" + std::to_string(d) + " dir" + plural(d) + "]";
  return {};
}

// Appends one line per entry below `root` to `out`, each after a line feed.
void render_tree(const Entry& root, bool include_size, bool annotated, std::string& out) {
  auto size_text = [&](const Entry& e) {
    return include_size ? "  (" + format_size(e.size) + ")" : std::string();
  };
  // The annotation column of one directory: its widest label.
  auto column = [&](const Entry& dir) {
    std::size_t width = 0;
    if (!annotated) return width;
    for (const auto& [name, c] : dir.children) {
      const std::size_t label = c->is_dir      ? c->name.size() + 1
                                : include_size ? c->name.size() + size_text(*c).size()
                                               : c->name.size();
      width = std::max(width, label);
    }
    return width;
  };
  auto pad = [&](std::size_t width, std::size_t label) {
    if (width > label) out.append(width - label, ' ');
  };
  struct Frame {
    const Entry* dir;
    Entry::Children::const_iterator it;
    std::size_t prefix_len;
    std::size_t width;
  };
  std::string prefix;
  std::vector<Frame> stack{{&root, root.children.begin(), 0, column(root)}};
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.it == f.dir->children.end()) {
      stack.pop_back();
      continue;
    }
    prefix.resize(f.prefix_len);
    const Entry& c = *(f.it++)->second;
    const bool last = f.it == f.dir->children.end();
    const std::size_t width = f.width;
    out.push_back('\n');
    out.append(prefix);
    out.append(last ? LAST : MIDDLE);
    out.append(c.name);
    if (c.is_dir) {
      out.push_back('/');
      out.append(summary(c));
      if (c.annotation) {
        pad(width, c.name.size() + 1);
        out.append("  ");
        out.append(*c.annotation);
      }
      if (!c.children.empty()) {
        prefix.append(last ? LAST_EXT : MIDDLE_EXT);
        stack.push_back({&c, c.children.begin(), prefix.size(), column(c)});
      }
    } else {
      const std::string size = size_text(c);
      out.append(size);
      if (c.annotation) {
        pad(width, c.name.size() + size.size());
        out.append("  ");
        out.append(*c.annotation);
      }
    }
  }
}

}  // namespace

std::string format_size(std::uint64_t bytes) {
  constexpr std::uint64_t KB = 1024, MB = KB * 1024, GB = MB * 1024;
  if (bytes < KB) return std::to_string(bytes) + " B";
  double value = 0;
  const char* unit = "";
  if (bytes < MB) {
    value = static_cast<double>(bytes) / static_cast<double>(KB);
    unit = "KB";
  } else if (bytes < GB) {
    value = static_cast<double>(bytes) / static_cast<double>(MB);
    unit = "MB";
  } else {
    value = static_cast<double>(bytes) / static_cast<double>(GB);
    unit = "GB";
  }
  std::array<char, 64> buf{};
  std::snprintf(buf.data(), buf.size(), "%.1f %s", value, unit);
  return buf.data();
}

std::expected<std::string, std::string> list_dir(std::string_view path,
                                                 const ListDirOptions& options) {
  auto canon = util::canonical_path(path);
  if (!canon) {
    return std::unexpected("Cannot resolve '" + std::string(path) + "': " + canon.error());
  }
  std::error_code ec;
  if (!fs::is_directory(*canon, ec)) {
    return "Error: '" + std::string(path) + "' is not a directory.";
  }
  const std::uint64_t depth = options.depth.value_or(1);
  const std::string root_path = std::move(*canon);

  Entry root;
  root.name = root_name(root_path, options.relative_to);
  root.path = root_path;
  root.is_dir = true;

  const std::array<std::string, 1> roots{root_path};
  std::array<std::string, 2> globs;
  walk::WalkOptions walk_opts;
  walk_opts.roots = roots;
  if (options.glob) {
    // Every directory, then the caller's glob: a whitelist that decides
    // before the ignore files.
    globs = {"*/", std::string(*options.glob)};
    walk_opts.globs = globs;
  }
  walk_opts.skip_dirs = options.skip_dirs;
  walk_opts.respect_gitignore = options.respect_gitignore;
  // One level beyond the shown ones feeds the summaries.
  if (depth < std::numeric_limits<std::size_t>::max()) walk_opts.max_depth = depth + 1;
  walk_opts.report_dirs = true;
  // The root was resolved above: a link swapped into its path since then
  // must not lead the walk elsewhere.
  walk_opts.resolved_roots = true;

  // The walk is depth-first in sorted order, so the directory that holds an
  // entry is the last directory placed one level above it.
  std::vector<Entry*> levels{&root};
  auto visit = [&](const walk::WalkEntry& e) -> walk::WalkState {
    if (e.depth == 0 || e.depth > levels.size()) return walk::WalkState::Continue;
    Entry& parent = *levels[e.depth - 1];
    const bool is_dir = e.kind == walk::EntryKind::Directory;
    if (e.depth > depth) {
      ++(is_dir ? parent.boundary_dirs : parent.boundary_files);
      return walk::WalkState::Continue;
    }
    if (!is_dir && options.dirs_only) return walk::WalkState::Continue;
    auto [it, inserted] = parent.children.try_emplace(util::lossy_utf8(e.name));
    if (inserted) {
      auto node = std::make_unique<Entry>();
      node->name = it->first;
      node->path.assign(e.path);
      node->is_dir = is_dir;
      if (!is_dir && options.include_size) {
        struct stat st {};
        if (::fstatat(e.parent_fd, e.name.data(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
          node->size = static_cast<std::uint64_t>(st.st_size);
        }
      }
      it->second = std::move(node);
    }
    if (it->second->is_dir) {
      levels.resize(e.depth + 1);
      levels[e.depth] = it->second.get();
    } else {
      levels.resize(e.depth);
    }
    return walk::WalkState::Continue;
  };
  if (auto walked = walk::walk_sorted(walk_opts, visit); !walked) {
    // A bad glob reads as the glob compiler's own text. One root and no
    // type filter leave the walk no other way to fail.
    return std::unexpected(std::move(walked.error().detail));
  }

  if (options.glob && !options.dirs_only) prune_empty_dirs(root);
  if (root.children.empty()) return root.name + "/ (empty)";

  bool annotated = false;
  if (options.annotate && *options.annotate) {
    std::string base = root_path;
    if (options.relative_to) {
      if (auto rel = util::canonical_path(*options.relative_to)) base = std::move(*rel);
    }
    annotated = collect_annotations(root, base, *options.annotate);
  }

  std::string out = root.name + "/";
  render_tree(root, options.include_size, annotated, out);
  return out;
}

}  // namespace corvane::list_dir
