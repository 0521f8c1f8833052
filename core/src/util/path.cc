/*
 * Walks a path one component at a time, as views into the caller's bytes, and ranks each
 * component. The prefix test, the comparison and the sort key run on that walk, so they agree on
 * what counts as a component, and the display form cuts at the offset the prefix test returns.
 * Plain paths have a separate byte-wise comparison that does no splitting and holds only when both
 * sides are plain. Only the canonical form asks the file system.
 */
#include "util/path.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <system_error>

#include "util/utf8.h"

namespace corvane::util {
namespace {

// Component kinds in the order paths sort by: a root separator, ".", "..",
// then ordinary names (by bytes).
enum Rank : int { ROOT_DIR = 0, CUR_DIR = 1, PARENT_DIR = 2, NORMAL = 3 };

// Splits a path into components on the fly: empty components (repeated
// separators) and "." after the first component are not components.
class Components {
 public:
  explicit Components(std::string_view p) : p_(p) {}
  // Next component and its rank; false at the end.
  bool next(std::string_view& out, Rank& rank) {
    // The root carries empty text and is told from names by its rank. It also uses up first_, so
    // the "." in "/./a" is dropped while the one in "./a" is kept.
    if (i_ == 0 && first_ && !p_.empty() && p_[0] == '/') {
      i_ = 1;
      first_ = false;
      out = p_.substr(0, 0);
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

std::expected<std::string, std::string> canonical_path(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) {
    return std::unexpected(std::string("path contains a NUL byte"));
  }
  std::error_code ec;
  std::filesystem::path out = std::filesystem::canonical(std::filesystem::path(path), ec);
  if (ec) return std::unexpected(ec.message());
  return std::move(out).native();
}

std::optional<std::size_t> strip_path_prefix(std::string_view path, std::string_view prefix) {
  Components cp(path), cx(prefix);
  for (;;) {
    std::string_view x, y;
    Rank rx = NORMAL, ry = NORMAL;
    if (!cx.next(x, rx)) {
      if (!cp.next(y, ry)) return path.size();
      if (ry == ROOT_DIR) return 0;
      // The component is a view into path, so the pointer difference is its offset, past any
      // repeated separators: "/srv/a//b" without "/srv/a" gives 8.
      return static_cast<std::size_t>(y.data() - path.data());
    }
    if (!cp.next(y, ry) || rx != ry || x != y) return std::nullopt;
  }
}

std::string relativize(const std::filesystem::path& path,
                       std::optional<std::string_view> relative_to, std::string_view base) {
  const std::string& p = path.native();
  // A given relative_to replaces base even when it does not match; there is no second try with
  // base.
  const auto off = strip_path_prefix(p, relative_to ? *relative_to : base);
  if (!off) return lossy_utf8(p);
  return lossy_utf8(std::string_view(p).substr(*off));
}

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

std::string path_sort_key(std::string_view path) {
  std::string key;
  key.reserve(path.size() + 8);
  Components c(path);
  std::string_view x;
  Rank r = NORMAL;
  while (c.next(x, r)) {
    // "a/b" gives 3 'a' 0 3 'b' 0 and "a.b" gives 3 'a' '.' 'b' 0, so the NUL puts the shorter
    // component first.
    key.push_back(static_cast<char>(r));
    key.append(x);
    key.push_back('\0');
  }
  return key;
}

bool is_plain_path(std::string_view path) {
  if (path.empty() || path.find('\0') != std::string_view::npos) return false;
  if (path == "/") return true;
  std::size_t i = path[0] == '/' ? 1 : 0;
  for (;;) {
    // For "a/" the second round starts at the end of the text and finds an empty component, which
    // is how a trailing separator is refused.
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    const std::string_view c = path.substr(i, j - i);
    if (c.empty() || c == "." || c == "..") return false;
    if (j == path.size()) return true;
    i = j + 1;
  }
}

int compare_plain_paths(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  std::size_t i = 0;
  // The first differing byte, eight at a time.
  for (; i + 8 <= n; i += 8) {
    std::uint64_t x, y;
    std::memcpy(&x, a.data() + i, 8);
    std::memcpy(&y, b.data() + i, 8);
    if (x != y) {
      // The lowest set bit on little-endian, or the highest on big-endian, lies in the differing
      // byte that comes first in memory. A first difference in byte 3 leaves 24 to 31 equal bits
      // before it, and dividing by 8 gives 3.
      const std::uint64_t d = x ^ y;
      i += static_cast<std::size_t>(std::endian::native == std::endian::little
                                        ? std::countr_zero(d)
                                        : std::countl_zero(d)) /
           8;
      break;
    }
  }
  while (i < n && a[i] == b[i]) ++i;
  if (i == n) return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
  // A separator ends a component, which then sorts before any longer one.
  const auto rank = [](char c) { return c == '/' ? 0 : static_cast<unsigned char>(c); };
  // A '/' ranked 0 cannot tie with another byte, since plain paths hold no NUL.
  return rank(a[i]) < rank(b[i]) ? -1 : 1;
}

}  // namespace corvane::util
