// The parallel walk: worker threads sharing one stack of directories, each
// worker reading whole directories and visiting their entries.
#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "util/fd.h"
#include "walk/dir_reader.h"
#include "walk/plan.h"

namespace corvane::walk {
namespace {

using util::Fd;

// An open directory that pending subdirectories are opened relative to.
struct DirHandle {
  Fd fd;
};

struct DirItem {
  std::shared_ptr<DirHandle> parent;       // null for a root
  std::string path;                        // the directory's walked path
  std::uint32_t name_off = 0;              // its final component within `path`
  std::shared_ptr<const IgnoreNode> node;  // the parent directory's node
  std::uint32_t root = 0;                  // index into the walk's roots
  std::uint32_t depth = 0;
  bool is_root = false;
};

class ParallelWalk {
 public:
  explicit ParallelWalk(Plan& w) : w_(w) {}

  void run(std::vector<Visitor>& visitors) {
    for (std::size_t k = w_.roots().size(); k-- > 0;) {
      DirItem item;
      item.path = w_.roots()[k].path;
      item.root = static_cast<std::uint32_t>(k);
      item.is_root = true;
      stack_.push_back(std::move(item));
    }
    std::vector<std::thread> threads;
    threads.reserve(visitors.size());
    std::size_t started = 0;
    for (; started < visitors.size(); ++started) {
      try {
        // The visitor stays in `visitors` (which does not change until the
        // joins) so a thread that fails to start leaves it intact.
        threads.emplace_back([this, &visitors, started] { worker(visitors[started]); });
      } catch (const std::system_error&) {
        break;
      }
    }
    if (started == 0) {
      // No thread could be started: walk on the calling thread.
      worker(visitors[0]);
    }
    for (auto& t : threads) t.join();
    visitors.clear();
    if (error_) std::rethrow_exception(error_);
  }

 private:
  void worker(Visitor& visit) {
    try {
      Local local;
      local.dents.resize(32 * 1024);
      for (;;) {
        DirItem item;
        {
          std::unique_lock lk(mu_);
          cv_.wait(lk, [&] {
            return quit_.load(std::memory_order_relaxed) || !stack_.empty() || active_ == 0;
          });
          if (quit_.load(std::memory_order_relaxed) || stack_.empty()) {
            cv_.notify_all();
            break;
          }
          item = std::move(stack_.back());
          stack_.pop_back();
          ++active_;
        }
        local.children.clear();
        handle(item, visit, local);
        item = DirItem();  // release the parent directory before taking the lock
        std::size_t pushed = local.children.size();
        bool idle;
        {
          std::lock_guard lk(mu_);
          for (DirItem& c : local.children) stack_.push_back(std::move(c));
          --active_;
          idle = active_ == 0 && stack_.empty();
        }
        if (idle || pushed > 1) {
          cv_.notify_all();
        } else if (pushed == 1) {
          cv_.notify_one();
        }
      }
    } catch (...) {
      {
        std::lock_guard lk(mu_);
        if (!error_) error_ = std::current_exception();
        quit_.store(true);
      }
      cv_.notify_all();
    }
    // The visitor ends on its own thread, so whatever it hands over in its
    // destructor happens here.
    Visitor done = std::move(visit);
  }

  struct Local {
    std::vector<char> dents;
    DirListing listing;
    std::vector<DirItem> children;
    std::string path, scratch;
  };

  bool stopped() const { return quit_.load(std::memory_order_relaxed); }

  void stop() {
    quit_.store(true);
    cv_.notify_all();
  }

  void handle(DirItem& item, Visitor& visit, Local& local) {
    const WalkOptions& o = w_.opts();
    const RootInfo& root = w_.roots()[item.root];
    Fd fd;
    std::shared_ptr<const IgnoreNode> parent_node = item.node;
    if (item.is_root) {
      std::optional<WalkEntry> re = root_entry(item.path);
      if (!re) return;
      WalkEntry& e = *re;
      if (e.kind != EntryKind::Directory) {
        if (visit(e) == WalkState::Quit) stop();
        return;
      }
      if (o.report_dirs) {
        WalkState s = visit(e);
        if (s == WalkState::Quit) stop();
        if (s != WalkState::Continue) return;
      }
      if (o.max_depth && *o.max_depth == 0) return;
      fd = Fd(::open(item.path.c_str(), ROOT_DIR_FLAGS));
      if (!fd) return;
      parent_node = root_ignores(w_, item.path);
    } else {
      fd = Fd(::openat(item.parent->fd.get(), item.path.c_str() + item.name_off, DIR_FLAGS));
      item.parent.reset();
      if (!fd) return;
    }
    // Ownership of the descriptor may move to a handle shared with the
    // subdirectories; `dfd` stays valid for this call either way.
    const int dfd = fd.get();
    DirListing& l = local.listing;
    if (!list_directory(dfd, local.dents, l)) return;
    // Paths of the entries: the directory's path and "/" (a root's own
    // spelling is kept, so "src/" gives "src/a", not "src//a").
    std::string& path = local.path;
    path.assign(item.is_root ? root.prefix : item.path);
    if (!item.is_root) path.push_back('/');
    const std::size_t dir_len = path.size();
    const std::size_t rel_start = root.prefix.size();
    IgnoreBase base;
    base.skip = dir_len - rel_start;
    auto node =
        w_.ignores().derive(parent_node, dfd, l.has_ignore, l.has_gitignore, l.has_git, base);
    std::shared_ptr<DirHandle> handle;
    const std::size_t depth = item.depth + 1;
    const bool descend = !o.max_depth || depth < *o.max_depth;
    for (const DirEntry& ent : l.ents) {
      if (stopped()) return;
      std::string_view name = l.name(ent);
      const char* cname = l.c_name(ent);
      path.resize(dir_len);
      path.append(name);
      std::string_view rel = std::string_view(path).substr(rel_start);
      EntryKind kind = kind_of(dfd, cname, ent.type);
      bool is_dir = kind == EntryKind::Directory;
      if (!w_.keep(*node, root, rel, name, is_dir, local.scratch)) continue;
      WalkEntry e;
      e.path = path;
      e.name = std::string_view(path).substr(dir_len);
      e.parent_fd = dfd;
      e.kind = kind;
      e.depth = depth;
      if (!is_dir) {
        if (visit(e) == WalkState::Quit) {
          stop();
          return;
        }
        continue;
      }
      if (o.report_dirs) {
        WalkState s = visit(e);
        if (s == WalkState::Quit) {
          stop();
          return;
        }
        if (s != WalkState::Continue) continue;
      }
      if (!descend) continue;
      if (!handle) {
        handle = std::make_shared<DirHandle>();
        handle->fd = std::move(fd);
      }
      DirItem child;
      child.parent = handle;
      child.path = path;
      child.name_off = static_cast<std::uint32_t>(dir_len);
      child.node = node;
      child.root = item.root;
      child.depth = static_cast<std::uint32_t>(depth);
      local.children.push_back(std::move(child));
    }
  }

  Plan& w_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<DirItem> stack_;
  std::size_t active_ = 0;
  std::atomic<bool> quit_{false};
  std::exception_ptr error_;
};

}  // namespace

void run_parallel(Plan& plan, std::vector<Visitor>& visitors) { ParallelWalk(plan).run(visitors); }

}  // namespace corvane::walk
