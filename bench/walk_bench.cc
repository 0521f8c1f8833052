// Walks one tree with the gitignore-aware walker and prints the number of
// regular files and the wall time of the best of several runs. With --list
// the file paths are printed instead (one per line), to compare the set with
// another tool's. Used by bench/bench_walk.py.
//
//   walk_bench ROOT [--sequential] [--threads N] [--runs N] [--list]
//              [--no-gitignore] [--glob G] [--type T]
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "walk/walker.h"

using namespace corvane::walk;

// What stopped the walk from starting, for the bench's own error output.
static void report(const WalkError& e) {
  std::fprintf(stderr, "walk cannot start: %s %s\n", e.subject.c_str(), e.detail.c_str());
}

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s ROOT [options]\n", argv[0]);
    return 2;
  }
  // The first argument is taken as a root whatever it looks like; each --root adds one more, and
  // all of them go into a single walk.
  std::vector<std::string> roots{argv[1]};
  std::vector<std::string> globs;
  std::string type;
  bool sequential = false, list = false, gitignore = true;
  std::size_t threads = 0;
  int runs = 5;
  // Options that take a value step over it with ++i. When such an option stands last, its `i + 1 <
  // argc` test fails and it drops through to the unknown-option exit with status 2.
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--sequential")
      sequential = true;
    else if (a == "--list")
      list = true;
    else if (a == "--no-gitignore")
      gitignore = false;
    else if (a == "--threads" && i + 1 < argc)
      threads = std::strtoul(argv[++i], nullptr, 10);
    else if (a == "--runs" && i + 1 < argc)
      runs = std::atoi(argv[++i]);
    else if (a == "--glob" && i + 1 < argc)
      globs.push_back(argv[++i]);
    else if (a == "--type" && i + 1 < argc)
      type = argv[++i];
    else if (a == "--root" && i + 1 < argc)
      roots.push_back(argv[++i]);
    else {
      std::fprintf(stderr, "unknown option %s\n", a.c_str());
      return 2;
    }
  }
  WalkOptions o;
  o.roots = roots;
  o.globs = globs;
  o.respect_gitignore = gitignore;
  o.threads = threads;
  if (!type.empty()) o.type_filter = type;

  // Listing walks once and leaves before the timed loop, so --runs has no effect here.
  if (list) {
    if (sequential) {
      auto r = walk_sequential(o);
      if (!r) {
        report(r.error());
        return 1;
      }
      for (auto& p : *r) std::printf("%s\n", p.c_str());
      return 0;
    }
    // Declared before the walk because each V keeps raw pointers to both; they have to outlive the
    // visitors.
    std::mutex mu;
    std::vector<std::string> all;
    auto r = walk_and_search_parallel(o, [&]() -> Visitor {
      struct V {
        std::vector<std::string> mine;
        std::mutex* mu;
        std::vector<std::string>* all;
        V(std::mutex* m, std::vector<std::string>* a) : mu(m), all(a) {}
        V(V&&) = default;
        // Each V gathers paths without a lock and merges them here in one locked step. The
        // printing below reads `all` without the lock, so it relies on the walker having dropped
        // its visitors by the time it returns.
        ~V() {
          if (!mu) return;
          std::lock_guard lk(*mu);
          for (auto& s : mine) all->push_back(std::move(s));
        }
      };
      // Copies of the returned lambda share this V, so its paths are merged once, when the last
      // copy is gone.
      auto v = std::make_shared<V>(&mu, &all);
      return [v](const WalkEntry& e) {
        if (e.kind == EntryKind::File) v->mine.emplace_back(e.path);
        return WalkState::Continue;
      };
    });
    if (!r) {
      report(r.error());
      return 1;
    }
    for (auto& p : all) std::printf("%s\n", p.c_str());
    return 0;
  }

  double best = 1e9;
  std::size_t count = 0;
  for (int run = 0; run < runs; ++run) {
    // A fresh counter per run keeps runs from adding up. Relaxed increments suffice because n is a
    // bare tally that publishes no other data.
    std::atomic<std::size_t> n{0};
    auto t0 = std::chrono::steady_clock::now();
    if (sequential) {
      auto r = walk_sorted(o, [&](const WalkEntry& e) {
        if (e.kind == EntryKind::File) n.fetch_add(1, std::memory_order_relaxed);
        return WalkState::Continue;
      });
      if (!r) {
        report(r.error());
        return 1;
      }
    } else {
      auto r = walk_and_search_parallel(o, [&]() -> Visitor {
        return [&n, local = std::size_t{0}](const WalkEntry& e) mutable {
          if (e.kind == EntryKind::File) n.fetch_add(1, std::memory_order_relaxed);
          (void)local;
          return WalkState::Continue;
        };
      });
      if (!r) {
        report(r.error());
        return 1;
      }
    }
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    best = std::min(best, s);
    // Overwritten each run, so the printed count is the last run's, while the time may come from
    // an earlier one.
    count = n.load();
  }
  std::printf("files %zu best_ms %.2f\n", count, best * 1000);
  return 0;
}
