// What one walk settles before it starts and consults for every entry: its
// roots, the glob overrides, the type filter, the skip set and the ignore
// tree; and the two walks that run over it. Internal to the walk. A built
// `Plan` is read-only except for its ignore tree, which is thread-safe.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "util/utf8.h"
#include "walk/glob.h"
#include "walk/ignore.h"
#include "walk/walker.h"

namespace corvane::walk {

struct RootInfo {
  std::string path;    // as given
  std::string prefix;  // `path` with a final "/" (children are prefix + name)
  std::string ovr;     // path of the root below the override base, with a final "/", or ""
};

class Plan {
 public:
  // Settles the filters of `o`, which must outlive the plan; fails as
  // `walk_sorted` does.
  [[nodiscard]] std::expected<void, WalkError> build(const WalkOptions& o);

  const WalkOptions& opts() const { return *opts_; }
  const std::vector<RootInfo>& roots() const { return roots_; }
  IgnoreTree& ignores() { return *ignores_; }

  // Whether an entry below a root stays in the walk: the glob overrides,
  // then the ignore chain of `node`, then the type filter, then the skip
  // set. `rel` is its path below the root; `scratch` is the caller's buffer
  // for joined paths.
  bool keep(const IgnoreNode& node, const RootInfo& root, std::string_view rel,
            std::string_view name, bool is_dir, std::string& scratch) const;

 private:
  const WalkOptions* opts_ = nullptr;
  std::vector<RootInfo> roots_;
  glob::GlobSet overrides_;
  bool has_overrides_ = false;
  bool override_whitelists_ = false;
  glob::GlobSet types_;
  bool has_types_ = false;
  std::unordered_set<std::string_view> skip_;
  std::unique_ptr<IgnoreTree> ignores_;
};

// Inline: it runs for every entry of a walk.
inline bool Plan::keep(const IgnoreNode& node, const RootInfo& root, std::string_view rel,
                       std::string_view name, bool is_dir, std::string& scratch) const {
  bool whitelisted = false;
  if (has_overrides_) {
    std::string_view p = rel;
    if (!root.ovr.empty()) {
      scratch.assign(root.ovr);
      scratch.append(rel);
      p = scratch;
    }
    int m = overrides_.last_match(p, name, is_dir);
    if (m >= 0) {
      // An override glob without "!" keeps what it matches.
      if (overrides_.negated(m)) return false;
      whitelisted = true;
    } else if (override_whitelists_ && !is_dir) {
      return false;
    }
  }
  if (!whitelisted) {
    if (ignore_mark(node, rel, name, is_dir, scratch) == IgnoreMark::Ignore) return false;
    if (has_types_ && !is_dir && types_.last_match(name, name, false) < 0) return false;
  }
  if (is_dir && !skip_.empty()) {
    if (skip_.contains(name) && util::is_valid_utf8(name)) return false;
  }
  return true;
}

// The entry of a root (its target's type; a root is always visited), or
// nothing when the root does not exist.
std::optional<WalkEntry> root_entry(const std::string& path);

// The chain of ignore files above the root `path`, for its own entries.
std::shared_ptr<const IgnoreNode> root_ignores(Plan& plan, const std::string& path);

// The sorted, sequential walk over a built plan, on the calling thread.
void run_sorted(Plan& plan, const VisitFn& visit);

// The parallel walk over a built plan, one worker thread per visitor;
// returns when every worker has ended and `visitors` is empty. Rethrows on
// the calling thread what a worker threw.
void run_parallel(Plan& plan, std::vector<Visitor>& visitors);

}  // namespace corvane::walk
