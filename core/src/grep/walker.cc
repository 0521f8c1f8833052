#include "grep/walker.h"

#include "util/utf8.h"

namespace corvane::grep {

namespace {

// Component kinds in the order paths sort by: a root separator, ".", "..",
// then ordinary names (by bytes).
enum Rank : int { ROOT_DIR = 0, CUR_DIR = 1, PARENT_DIR = 2, NORMAL = 3 };

// Splits paths into components on the fly: empty components (repeated
// separators) and "." after the first component are not components.
class Components {
 public:
  explicit Components(std::string_view p) : p_(p) {}
  // Next component and its rank; false at the end.
  bool next(std::string_view& out, Rank& rank) {
    if (i_ == 0 && !p_.empty() && p_[0] == '/') {
      i_ = 1;
      first_ = false;
      out = std::string_view();
      rank = ROOT_DIR;
      return true;
    }
    while (i_ < p_.size()) {
      std::size_t j = p_.find('/', i_);
      if (j == std::string_view::npos) j = p_.size();
      std::string_view c = p_.substr(i_, j - i_);
      i_ = j + 1;
      bool first = first_;
      first_ = false;
      if (c.empty()) continue;
      if (c == ".") {
        if (!first) continue;
        rank = CUR_DIR;
      } else if (c == "..") {
        rank = PARENT_DIR;
      } else {
        rank = NORMAL;
      }
      out = c;
      return true;
    }
    return false;
  }

 private:
  std::string_view p_;
  std::size_t i_ = 0;
  bool first_ = true;
};

}  // namespace

int compare_paths(std::string_view a, std::string_view b) {
  Components ca(a), cb(b);
  for (;;) {
    std::string_view x, y;
    Rank rx = NORMAL, ry = NORMAL;
    bool hx = ca.next(x, rx);
    bool hy = cb.next(y, ry);
    if (!hx || !hy) return hx == hy ? 0 : (hx ? 1 : -1);
    if (rx != ry) return rx < ry ? -1 : 1;
    if (int c = x.compare(y); c != 0) return c < 0 ? -1 : 1;
  }
}

std::string relativize(const std::filesystem::path& path,
                       std::optional<std::string_view> relative_to, std::string_view base) {
  const std::string& p = path.native();
  std::string_view prefix = relative_to ? *relative_to : base;
  Components cp(p), cx(prefix);
  // Walk both in step; when the prefix runs out first, the remainder of the
  // path starts at the next component of the path.
  for (;;) {
    std::string_view x, y;
    Rank rx = NORMAL, ry = NORMAL;
    bool hx = cx.next(x, rx);
    if (!hx) {
      // Remainder: from the next component of the path to its end.
      std::string_view y2;
      Rank r2 = NORMAL;
      if (!cp.next(y2, r2)) return std::string();
      std::size_t start = static_cast<std::size_t>(y2.data() - p.data());
      if (r2 == ROOT_DIR) start = 0;
      return util::lossy_utf8(std::string_view(p).substr(start));
    }
    bool hy = cp.next(y, ry);
    if (!hy || rx != ry || x != y) return util::lossy_utf8(p);
  }
}

std::expected<void, std::string> walk_sorted(const WalkOptions& options, const VisitFn& visit) {
  (void)visit;
  if (options.roots.empty()) return std::unexpected("No source directories provided.");
  return {};
}

std::expected<std::vector<std::filesystem::path>, std::string> walk_sequential(
    const WalkOptions& options) {
  if (options.roots.empty()) return std::unexpected("No source directories provided.");
  return std::vector<std::filesystem::path>{};
}

std::expected<void, std::string> walk_and_search_parallel(const WalkOptions& options,
                                                          const VisitorFactory& make_visitor) {
  (void)make_visitor;
  if (options.roots.empty()) return std::unexpected("No source directories provided.");
  return {};
}

}  // namespace corvane::grep
