// The entry points of the walk and its plan: the filters settled before a
// walk starts and the decision for each entry. The ignore chain, the
// directory reader and the two walks live in files of their own.
#include "walk/walker.h"

#include <sched.h>
#include <sys/stat.h>

#include <algorithm>
#include <thread>
#include <utility>

#include "util/path.h"
#include "util/utf8.h"
#include "walk/dir_reader.h"
#include "walk/plan.h"
#include "walk/types.h"

namespace corvane::walk {
namespace {

std::size_t default_threads() {
  std::size_t n = 0;
  cpu_set_t set;
  if (::sched_getaffinity(0, sizeof(set), &set) == 0) n = static_cast<std::size_t>(CPU_COUNT(&set));
  if (n == 0) n = std::thread::hardware_concurrency();
  if (n == 0) n = 1;
  return std::min<std::size_t>(n, 12);
}

WalkError glob_error(WalkError::Kind kind, std::string subject, std::string detail) {
  return WalkError{kind, std::move(subject), std::move(detail)};
}

}  // namespace

std::expected<void, WalkError> Plan::build(const WalkOptions& o) {
  opts_ = &o;
  if (o.roots.empty()) return std::unexpected(WalkError{WalkError::Kind::NoRoots, {}, {}});
  if (o.type_filter) {
    const FileType* t = find_file_type(*o.type_filter);
    if (!t) {
      return std::unexpected(
          WalkError{WalkError::Kind::UnknownType, std::string(*o.type_filter), {}});
    }
    std::vector<glob::Pattern> pats;
    for (std::string_view g : t->globs) pats.push_back(glob::name_glob(g));
    auto set = glob::GlobSet::build(pats);
    if (!set) return std::unexpected(glob_error(WalkError::Kind::GlobBuild, {}, set.error()));
    types_ = std::move(*set);
    has_types_ = true;
  }
  if (!o.globs.empty()) {
    glob::Syntax syn{.alternates = true, .strict = true};
    std::vector<glob::Pattern> pats;
    for (const std::string& g : o.globs) {
      auto p = glob::parse_line(g, syn);
      if (!p) return std::unexpected(glob_error(WalkError::Kind::InvalidGlob, g, p.error()));
      if (*p) pats.push_back(std::move(**p));
    }
    auto set = glob::GlobSet::build(pats, syn);
    if (!set) return std::unexpected(glob_error(WalkError::Kind::GlobBuild, {}, set.error()));
    if (!set->empty()) {
      overrides_ = std::move(*set);
      has_overrides_ = true;
      override_whitelists_ = overrides_.num_whitelists() > 0;
    }
  }
  if (o.skip_dirs) {
    for (const std::string& s : *o.skip_dirs) skip_.insert(s);
  } else {
    for (std::string_view s : DEFAULT_SKIP_SET) skip_.insert(s);
  }
  ignores_ = std::make_unique<IgnoreTree>(o.respect_gitignore);
  // The base of the overrides: the first root without one leading "./".
  std::string_view base = o.roots[0];
  if (base.starts_with("./")) base.remove_prefix(2);
  roots_.reserve(o.roots.size());
  for (const std::string& r : o.roots) {
    RootInfo info;
    info.path = r;
    info.prefix = r;
    if (info.prefix.empty() || info.prefix.back() != '/') info.prefix.push_back('/');
    std::string_view rv = r;
    if (rv.starts_with("./")) rv.remove_prefix(2);
    const auto off = util::strip_path_prefix(rv, base);
    std::string_view rest = off ? rv.substr(*off) : rv;
    while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
    info.ovr = std::string(rest);
    if (!info.ovr.empty()) info.ovr.push_back('/');
    roots_.push_back(std::move(info));
  }
  return {};
}

std::optional<WalkEntry> root_entry(const std::string& path) {
  // A path holding NUL names no file: cut at the NUL, it would name
  // another one, so such a root is as missing as one that does not exist.
  if (path.find('\0') != std::string::npos) return std::nullopt;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  WalkEntry e;
  e.path = path;
  e.name = path;
  e.parent_fd = AT_FDCWD;
  e.kind = kind_of_mode(st.st_mode);
  e.depth = 0;
  return e;
}

std::shared_ptr<const IgnoreNode> root_ignores(Plan& plan, const std::string& path) {
  // The root is opened by its C string, so its ancestors are those of the
  // same C string.
  auto real = util::canonical_path(path.c_str());
  return plan.ignores().ancestors(real ? *real : std::string());
}

std::expected<void, WalkError> walk_sorted(const WalkOptions& options, const VisitFn& visit) {
  Plan plan;
  if (auto r = plan.build(options); !r) return r;
  run_sorted(plan, visit);
  return {};
}

std::expected<std::vector<std::filesystem::path>, WalkError> walk_sequential(
    const WalkOptions& options) {
  std::vector<std::filesystem::path> out;
  WalkOptions o = options;
  o.report_dirs = false;
  auto r = walk_sorted(o, [&](const WalkEntry& e) {
    if (e.kind == EntryKind::File) out.emplace_back(e.path);
    return WalkState::Continue;
  });
  if (!r) return std::unexpected(std::move(r.error()));
  return out;
}

std::expected<void, WalkError> walk_and_search_parallel(const WalkOptions& options,
                                                        const VisitorFactory& make_visitor) {
  Plan plan;
  if (auto r = plan.build(options); !r) return r;
  std::size_t n = options.threads ? options.threads : default_threads();
  std::vector<Visitor> visitors;
  visitors.reserve(n);
  for (std::size_t i = 0; i < n; ++i) visitors.push_back(make_visitor());
  run_parallel(plan, visitors);
  return {};
}

}  // namespace corvane::walk
