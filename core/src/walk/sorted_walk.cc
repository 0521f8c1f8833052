// The sorted walk: depth-first, each directory's entries in byte order of
// their names, on the calling thread.
#include <algorithm>
#include <memory>
#include <string>
#include <utility>

#include "util/fd.h"
#include "walk/dir_reader.h"
#include "walk/plan.h"

namespace corvane::walk {
namespace {

using util::Fd;

// Directory `path` (absolute, canonical) opened one component at a time,
// never through a symbolic link; none when a component is missing or is a
// link.
Fd open_resolved(const std::string& path) {
  if (!path.starts_with('/')) return Fd();
  Fd dir(::open("/", ROOT_DIR_FLAGS));
  std::size_t pos = 1;
  // For "/a/b" this opens "a", then "b" relative to it, and ends with pos at 5. A failed open
  // leaves `dir` closed, which ends the loop and is returned as the failure.
  while (dir && pos < path.size()) {
    std::size_t slash = path.find('/', pos);
    if (slash == std::string::npos) slash = path.size();
    const std::string name = path.substr(pos, slash - pos);
    if (name == "." || name == "..") return Fd();
    // Empty components, from doubled or final slashes, are skipped. The new descriptor is opened
    // before the assignment replaces the one it is relative to.
    if (!name.empty()) dir = Fd(::openat(dir.get(), name.c_str(), DIR_FLAGS));
    pos = slash + 1;
  }
  return dir;
}

// Walks the roots in the order given, reusing its buffers from one root to the next. A Quit from
// the visitor sets `quit_`, which ends both the loop over entries and the loop over roots.
class SortedWalk {
 public:
  SortedWalk(Plan& w, const VisitFn& visit) : w_(w), visit_(visit), dents_(32 * 1024) {}

  void run() {
    const WalkOptions& o = w_.opts();
    for (std::size_t k = 0; k < w_.roots().size() && !quit_; ++k) {
      const RootInfo& root = w_.roots()[k];
      std::optional<WalkEntry> re = root_entry(root.path);
      if (!re) continue;
      WalkEntry& e = *re;
      if (e.kind != EntryKind::Directory) {
        if (visit_(e) == WalkState::Quit) quit_ = true;
        continue;
      }
      if (o.report_dirs) {
        WalkState s = visit_(e);
        if (s == WalkState::Quit) quit_ = true;
        // Any answer but Continue leaves the root unopened; unless it was Quit, the next root
        // follows.
        if (s != WalkState::Continue) continue;
      }
      if (o.max_depth && *o.max_depth == 0) continue;
      Fd fd = o.resolved_roots ? open_resolved(root.path)
                               : Fd(::open(root.path.c_str(), ROOT_DIR_FLAGS));
      if (!fd) continue;
      auto node = root_ignores(w_, root.path);
      walk_dir(root, std::move(fd), root.prefix, root.prefix.size(), node, 0);
    }
  }

 private:
  // A directory being read. Its descriptor stays open while its subtree is walked, because later
  // siblings are still examined and opened relative to it, so the walk holds one descriptor per
  // level of depth.
  struct Frame {
    Fd fd;
    std::string prefix;  // directory path with a final "/"
    std::shared_ptr<const IgnoreNode> node;
    std::size_t depth = 0;
    std::size_t next = 0;  // next entry of `order`
  };

  // Listings belong to stack levels and are reused by later directories at the same level. They
  // are held by pointer so that a reference to one survives growth of the vector.
  DirListing& listing(std::size_t level) {
    while (listings_.size() <= level) listings_.push_back(std::make_unique<DirListing>());
    return *listings_[level];
  }

  // Depth-first over one root's directory `fd`, iteratively so that deep
  // trees cannot exhaust the stack.
  void walk_dir(const RootInfo& root, Fd fd, std::string prefix, std::size_t rel_start,
                std::shared_ptr<const IgnoreNode> parent_node, std::size_t depth) {
    const WalkOptions& o = w_.opts();
    std::vector<Frame> stack;
    std::vector<std::vector<std::uint32_t>> orders;
    auto open_frame = [&](Fd dfd, std::string pfx, const std::shared_ptr<const IgnoreNode>& pn,
                          std::size_t d) {
      std::size_t level = stack.size();
      DirListing& l = listing(level);
      // A directory that cannot be listed pushes no frame, and the walk goes on with its next
      // sibling.
      if (!list_directory(dfd.get(), dents_, l)) return;
      IgnoreBase base;
      // With the root prefix "src/" and the directory "src/lib/", this is 8 - 4 = 4: the entry
      // "lib/a.c" loses its first 4 bytes and is matched as "a.c" by the files of this directory.
      std::size_t rel_len = pfx.size() - rel_start;  // includes the final "/"
      base.skip = rel_len;
      auto node =
          w_.ignores().derive(pn, dfd.get(), l.has_ignore, l.has_gitignore, l.has_git, base);
      if (orders.size() <= level) orders.resize(level + 1);
      auto& ord = orders[level];
      ord.resize(l.ents.size());
      for (std::uint32_t i = 0; i < ord.size(); ++i) ord[i] = i;
      // Indexes are sorted and the entries stay where the listing put them. Names compare as
      // unsigned bytes, so "B" comes before "a".
      std::sort(ord.begin(), ord.end(), [&](std::uint32_t a, std::uint32_t b) {
        return l.name(l.ents[a]) < l.name(l.ents[b]);
      });
      stack.push_back(Frame{std::move(dfd), std::move(pfx), std::move(node), d, 0});
    };
    open_frame(std::move(fd), std::move(prefix), parent_node, depth);
    while (!stack.empty() && !quit_) {
      std::size_t level = stack.size() - 1;
      // These references are taken afresh on each turn, since open_frame() may grow both `stack`
      // and `orders`.
      Frame& f = stack.back();
      DirListing& l = *listings_[level];
      auto& ord = orders[level];
      if (f.next >= ord.size()) {
        stack.pop_back();
        continue;
      }
      // `next` moves on before the entry is handled, so the frame resumes at the following sibling
      // once a child's frame is popped.
      const DirEntry& ent = l.ents[ord[f.next++]];
      std::string_view name = l.name(ent);
      const char* cname = l.c_name(ent);
      path_.assign(f.prefix);
      path_.append(name);
      std::string_view rel = std::string_view(path_).substr(rel_start);
      EntryKind kind = kind_of(f.fd.get(), cname, ent.type);
      bool is_dir = kind == EntryKind::Directory;
      if (!w_.keep(*f.node, root, rel, name, is_dir, scratch_)) continue;
      WalkEntry e;
      e.path = path_;
      e.name = std::string_view(path_).substr(path_.size() - name.size());
      e.parent_fd = f.fd.get();
      e.kind = kind;
      e.depth = f.depth + 1;
      if (!is_dir) {
        if (visit_(e) == WalkState::Quit) quit_ = true;
        continue;
      }
      if (o.report_dirs) {
        WalkState s = visit_(e);
        if (s == WalkState::Quit) quit_ = true;
        if (s != WalkState::Continue) continue;
      }
      // The entry itself has been visited; the limit only stops its contents from being read. With
      // a limit of 1, the root's entries have depth 1 and none of them is opened.
      if (o.max_depth && e.depth >= *o.max_depth) continue;
      Fd child(::openat(f.fd.get(), cname, DIR_FLAGS));
      if (!child) continue;
      std::string child_prefix = path_;
      child_prefix.push_back('/');
      std::shared_ptr<const IgnoreNode> pn = f.node;  // `f` may move when the stack grows
      open_frame(std::move(child), std::move(child_prefix), pn, e.depth);
    }
  }

  Plan& w_;
  const VisitFn& visit_;
  std::vector<char> dents_;
  std::vector<std::unique_ptr<DirListing>> listings_;
  std::string path_, scratch_;
  bool quit_ = false;
};

}  // namespace

void run_sorted(Plan& plan, const VisitFn& visit) { SortedWalk(plan, visit).run(); }

}  // namespace corvane::walk
