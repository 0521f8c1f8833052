#include "walk/walker.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <utility>

#include "walk/glob.h"
#include "walk/types.h"
#include "util/fd.h"
#include "util/utf8.h"

namespace corvane::walk {

namespace {

// ---------------------------------------------------------------------------
// Paths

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

// When `prefix` is a leading part of `path`, component by component, the
// offset in `path` where the rest begins (path.size() when nothing is left);
// otherwise npos.
std::size_t strip_components(std::string_view path, std::string_view prefix) {
  Components cp(path), cx(prefix);
  for (;;) {
    std::string_view x, y;
    Rank rx = NORMAL, ry = NORMAL;
    if (!cx.next(x, rx)) {
      if (!cp.next(y, ry)) return path.size();
      if (ry == ROOT_DIR) return 0;
      return static_cast<std::size_t>(y.data() - path.data());
    }
    if (!cp.next(y, ry) || rx != ry || x != y) return std::string_view::npos;
  }
}

// ---------------------------------------------------------------------------
// Small system wrappers

using util::Fd;

// Whole contents of a regular file (at `dir_fd`/`name`); empty when it
// cannot be read, or when it is a symbolic link and `follow` is false. FIFOs
// and devices are never waited on.
std::string read_small_file(int dir_fd, const char* name, bool follow = true) {
  std::string out;
  Fd fd(::openat(dir_fd, name,
                 O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (follow ? 0 : O_NOFOLLOW)));
  if (!fd) return out;
  struct stat st;
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return out;
  // Ignore files are small; a size cap keeps a stray huge file from
  // costing more than it could ever be worth.
  constexpr std::size_t CAP = 64u << 20;
  std::size_t want = std::min<std::size_t>(static_cast<std::size_t>(st.st_size), CAP);
  out.resize(want);
  std::size_t got = 0;
  while (got < want) {
    ssize_t n = ::read(fd.get(), out.data() + got, want - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  out.resize(got);
  return out;
}

std::size_t default_threads() {
  std::size_t n = 0;
  cpu_set_t set;
  if (::sched_getaffinity(0, sizeof(set), &set) == 0) n = static_cast<std::size_t>(CPU_COUNT(&set));
  if (n == 0) n = std::thread::hardware_concurrency();
  if (n == 0) n = 1;
  return std::min<std::size_t>(n, 12);
}

EntryKind kind_of_mode(mode_t m) {
  if (S_ISREG(m)) return EntryKind::File;
  if (S_ISDIR(m)) return EntryKind::Directory;
  if (S_ISLNK(m)) return EntryKind::Symlink;
  return EntryKind::Other;
}

// ---------------------------------------------------------------------------
// Global git configuration

// A reader of git's configuration syntax: sections "[name]" and
// "[name "sub"]", "key = value" lines, comments, quoting, escapes and
// continued lines, as git itself reads them. Each variable is handed to `on`
// as its full lower-case name ("core.excludesfile"; a subsection keeps its
// case) and its value (nullopt for a bare key). Reading stops at the first
// malformed line, since git refuses such a file as a whole.
class ConfigReader {
 public:
  explicit ConfigReader(std::string_view text) : t_(text) {
    if (t_.starts_with("\xEF\xBB\xBF")) t_.remove_prefix(3);
  }

  template <class F>
  void run(F&& on) {
    std::string var;
    std::size_t base_len = 0;
    bool comment = false;
    for (;;) {
      int c = next();
      if (c == '\n') {
        if (eof_) return;
        comment = false;
        continue;
      }
      if (comment || is_space(c)) continue;
      if (c == '#' || c == ';') {
        comment = true;
        continue;
      }
      if (c == '[') {
        var.clear();
        if (!section(var) || var.empty()) return;
        var.push_back('.');
        base_len = var.size();
        continue;
      }
      if (!is_alpha(c)) return;
      var.resize(base_len);
      var.push_back(lower(c));
      std::optional<std::string> value;
      if (!entry(var, value)) return;
      on(std::string_view(var), value);
    }
  }

 private:
  static bool is_space(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
  static bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
  static bool is_key(int c) { return is_alpha(c) || (c >= '0' && c <= '9') || c == '-'; }
  static char lower(int c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); }

  // Next byte, with "\r\n" read as "\n" and the end read as "\n" (eof_ set).
  int next() {
    if (i_ >= t_.size()) {
      eof_ = true;
      return '\n';
    }
    unsigned char c = static_cast<unsigned char>(t_[i_++]);
    if (c == '\r' && i_ < t_.size() && t_[i_] == '\n') {
      ++i_;
      return '\n';
    }
    return c;
  }

  bool section(std::string& name) {
    for (;;) {
      int c = next();
      if (eof_) return false;
      if (c == ']') return true;
      if (is_space(c)) return subsection(name, c);
      if (!is_key(c) && c != '.') return false;
      name.push_back(lower(c));
    }
  }

  bool subsection(std::string& name, int c) {
    do {
      if (c == '\n') return false;
      c = next();
    } while (is_space(c));
    if (c != '"') return false;
    name.push_back('.');
    for (;;) {
      c = next();
      if (c == '\n') return false;
      if (c == '"') break;
      if (c == '\\') {
        c = next();
        if (c == '\n') return false;
      }
      name.push_back(static_cast<char>(c));
    }
    return next() == ']';
  }

  bool entry(std::string& name, std::optional<std::string>& value) {
    int c;
    for (;;) {
      c = next();
      if (eof_ || !is_key(c)) break;
      name.push_back(lower(c));
    }
    while (c == ' ' || c == '\t') c = next();
    if (c == '\n') return true;
    if (c != '=') return false;
    value = parse_value();
    return value.has_value();
  }

  // Whitespace outside quotes: dropped at both ends, each inner one a space.
  std::optional<std::string> parse_value() {
    std::string v;
    bool quote = false, comment = false;
    std::size_t spaces = 0;
    for (;;) {
      int c = next();
      if (c == '\n') {
        if (quote) return std::nullopt;
        return v;
      }
      if (comment) continue;
      if (is_space(c) && !quote) {
        if (!v.empty()) ++spaces;
        continue;
      }
      if (!quote && (c == ';' || c == '#')) {
        comment = true;
        continue;
      }
      v.append(spaces, ' ');
      spaces = 0;
      if (c == '\\') {
        c = next();
        switch (c) {
          case '\n':
            continue;
          case 't':
            c = '\t';
            break;
          case 'b':
            if (!v.empty()) v.pop_back();
            continue;
          case 'n':
            c = '\n';
            break;
          case '\\':
          case '"':
            break;
          default:
            return std::nullopt;
        }
        v.push_back(static_cast<char>(c));
        continue;
      }
      if (c == '"') {
        quote = !quote;
        continue;
      }
      v.push_back(static_cast<char>(c));
    }
  }

  std::string_view t_;
  std::size_t i_ = 0;
  bool eof_ = false;
};

// A configured path with a leading "~" or "~/" expanded to the home
// directory; nullopt when it cannot be expanded.
std::optional<std::string> expand_home(std::string_view v, const char* home) {
  if (!v.starts_with('~')) return std::string(v);
  if (v.size() > 1 && v[1] != '/') {
    // "~user/...": that user's home directory.
    std::size_t slash = v.find('/');
    std::string user(v.substr(1, slash == std::string_view::npos ? v.size() - 1 : slash - 1));
    std::vector<char> buf(16384);
    struct passwd pw, *res = nullptr;
    if (::getpwnam_r(user.c_str(), &pw, buf.data(), buf.size(), &res) != 0 || !res) {
      return std::nullopt;
    }
    return std::string(res->pw_dir) +
           std::string(slash == std::string_view::npos ? "" : v.substr(slash));
  }
  if (!home) return std::nullopt;
  return std::string(home) + std::string(v.substr(1));
}

// Follows one configuration file (and the files it includes, at most ten
// deep as git allows) and records the last core.excludesFile it sets.
void read_config_file(const std::string& file, const char* home, int depth,
                      std::optional<std::string>& excludes) {
  std::string text = read_small_file(AT_FDCWD, file.c_str());
  ConfigReader(text).run([&](std::string_view name, const std::optional<std::string>& value) {
    if (!value) return;
    if (name == "core.excludesfile") {
      if (auto p = expand_home(*value, home)) excludes = std::move(*p);
    } else if (name == "include.path" && depth < 10) {
      auto p = expand_home(*value, home);
      if (!p || p->empty()) return;
      if ((*p)[0] != '/') {
        // Relative to the directory of the including file.
        std::size_t slash = file.rfind('/');
        if (slash == std::string::npos) return;
        *p = file.substr(0, slash + 1) + *p;
      }
      read_config_file(*p, home, depth + 1, excludes);
    }
  });
}

// Path of the user's global excludes file as git finds it: core.excludesFile
// as set by $XDG_CONFIG_HOME/git/config (~/.config when unset or empty) and
// then by ~/.gitconfig, the later one winning (an empty value names no
// file); when neither sets it, $XDG_CONFIG_HOME/git/ignore. A relative path
// is relative to the top of the work tree, as in git.
std::optional<std::string> global_excludes_path() {
  const char* home = std::getenv("HOME");
  const char* xdg_env = std::getenv("XDG_CONFIG_HOME");
  std::string xdg;
  if (xdg_env && *xdg_env) {
    xdg = xdg_env;
  } else if (home) {
    xdg = std::string(home) + "/.config";
  }
  std::optional<std::string> excludes;
  if (!xdg.empty()) read_config_file(xdg + "/git/config", home, 0, excludes);
  if (home) read_config_file(std::string(home) + "/.gitconfig", home, 0, excludes);
  if (excludes) return excludes;
  if (!xdg.empty()) return xdg + "/git/ignore";
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// Repositories

// Whether the git directory `gfd` has a HEAD that git accepts: a symbolic
// link into "refs/", a "ref: refs/..." file, or an object name.
bool valid_head(int gfd) {
  struct stat st;
  if (::fstatat(gfd, "HEAD", &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (S_ISLNK(st.st_mode)) {
    char buf[256];
    ssize_t n = ::readlinkat(gfd, "HEAD", buf, sizeof buf - 1);
    return n >= 5 && std::memcmp(buf, "refs/", 5) == 0;
  }
  std::string text = read_small_file(gfd, "HEAD");
  std::string_view t(text);
  if (t.starts_with("ref:")) {
    t.remove_prefix(4);
    while (!t.empty() && (t[0] == ' ' || t[0] == '\t' || t[0] == '\n' || t[0] == '\r'))
      t.remove_prefix(1);
    if (t.starts_with("refs/")) return true;
    t = text;
  }
  if (t.size() < 40) return false;
  for (std::size_t i = 0; i < 40; ++i)
    if (!std::isxdigit(static_cast<unsigned char>(t[i]))) return false;
  return true;
}

// The common git directory of the repository whose work tree is the
// directory `dir_fd`, when its ".git" entry is one that git takes for a
// repository: a git directory, or a "gitdir: " file naming one (a linked work
// tree, a submodule, a separate git directory). Closed otherwise, so an
// empty or stray ".git" makes no repository, as in git.
Fd repository_common_dir(int dir_fd) {
  constexpr int DIR_OPEN = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  struct stat st;
  if (::fstatat(dir_fd, ".git", &st, 0) != 0) return {};
  Fd gdir;
  if (S_ISDIR(st.st_mode)) {
    gdir = Fd(::openat(dir_fd, ".git", DIR_OPEN));
  } else if (S_ISREG(st.st_mode)) {
    std::string text = read_small_file(dir_fd, ".git");
    if (!text.starts_with("gitdir: ")) return {};
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (text.size() <= 8) return {};
    gdir = Fd(::openat(dir_fd, text.c_str() + 8, DIR_OPEN));
  }
  if (!gdir || !valid_head(gdir.get())) return {};
  Fd common;
  std::string cd = read_small_file(gdir.get(), "commondir");
  while (!cd.empty() && (cd.back() == '\n' || cd.back() == '\r')) cd.pop_back();
  if (cd.empty()) {
    common = std::move(gdir);
  } else {
    common = Fd(::openat(gdir.get(), cd.c_str(), DIR_OPEN));
    if (!common) return {};
  }
  if (::faccessat(common.get(), "objects", X_OK, 0) != 0 ||
      ::faccessat(common.get(), "refs", X_OK, 0) != 0)
    return {};
  return common;
}

// ---------------------------------------------------------------------------
// Ignore state

// One ignore file with the place its patterns are relative to. Entry paths
// are kept relative to their walk root; a file inside the walk drops the
// first `skip` bytes of that path, a file above the root puts `prefix`
// (the root's path below the file's directory, with a final "/") before it.
struct Matcher {
  std::shared_ptr<const glob::GlobSet> set;
  std::size_t skip = 0;
  std::string prefix;
};

// The ignore files in force for the entries of one directory, built once and
// shared by every subdirectory that adds none of its own.
struct IgnoreNode {
  std::vector<Matcher> ignores;  // `.ignore` files, deepest first
  // `.gitignore` files up to the repository root, deepest first, then the
  // repository's exclude file, then the global excludes file.
  std::vector<Matcher> gits;
  bool in_repo = false;
};

// Where a directory sits: inside the walk (`skip` for its entries) or above
// the root (`prefix`).
struct Base {
  std::size_t skip = 0;
  std::string prefix;
};

// Decision of an ignore chain: none, leave out, keep.
enum class Mark : std::uint8_t { None, Ignore, Whitelist };

struct RootInfo {
  std::string path;    // as given
  std::string prefix;  // `path` with a final "/" (children are prefix + name)
  std::string ovr;     // path of the root below the override base, with a final "/", or ""
};

class Walk {
 public:
  std::expected<void, std::string> build(const WalkOptions& o) {
    opts_ = &o;
    if (o.roots.empty()) return std::unexpected("No source directories provided.");
    if (o.type_filter) {
      const FileType* t = find_file_type(*o.type_filter);
      if (!t)
        return std::unexpected("Unknown file type '" + std::string(*o.type_filter) +
                               "': not a type of the built-in type table");
      std::vector<glob::Pattern> pats;
      for (std::string_view g : t->globs) pats.push_back(glob::name_glob(g));
      auto set = glob::GlobSet::build(pats);
      if (!set) return std::unexpected("Glob build error: " + set.error());
      types_ = std::move(*set);
      has_types_ = true;
    }
    if (!o.globs.empty()) {
      glob::Syntax syn{.alternates = true, .strict = true};
      std::vector<glob::Pattern> pats;
      for (const std::string& g : o.globs) {
        auto p = glob::parse_line(g, syn);
        if (!p) {
          if (o.bare_glob_errors) return std::unexpected(p.error());
          return std::unexpected("Invalid glob '" + g + "': " + p.error());
        }
        if (*p) pats.push_back(std::move(**p));
      }
      auto set = glob::GlobSet::build(pats, syn);
      if (!set) {
        if (o.bare_glob_errors) return std::unexpected(set.error());
        return std::unexpected("Glob build error: " + set.error());
      }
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
      std::size_t off = strip_components(rv, base);
      std::string_view rest = off == std::string_view::npos ? rv : rv.substr(off);
      while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
      info.ovr = std::string(rest);
      if (!info.ovr.empty()) info.ovr.push_back('/');
      roots_.push_back(std::move(info));
    }
    return {};
  }

  const WalkOptions& opts() const { return *opts_; }
  const std::vector<RootInfo>& roots() const { return roots_; }

  // Whether an entry below a root stays in the walk. `rel` is its path below
  // the root; `scratch` is the caller's buffer for joined paths.
  bool keep(const IgnoreNode& node, const RootInfo& root, std::string_view rel,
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
      Mark mark = chain(node.ignores, rel, name, is_dir, scratch);
      if (mark == Mark::None) mark = chain(node.gits, rel, name, is_dir, scratch);
      if (mark == Mark::Ignore) return false;
      if (has_types_ && !is_dir && types_.last_match(name, name, false) < 0) return false;
    }
    if (is_dir && !skip_.empty()) {
      if (skip_.contains(name) && util::is_valid_utf8(name)) return false;
    }
    return true;
  }

  // The node for the entries of a directory, from its parent's node and the
  // names it holds (`has_git`: an entry named ".git", which makes the
  // directory the top of a repository when git would take it for one).
  // `dir_fd` is the directory.
  std::shared_ptr<const IgnoreNode> derive(const std::shared_ptr<const IgnoreNode>& parent,
                                           int dir_fd, bool has_ignore, bool has_gitignore,
                                           bool has_git, const Base& base) {
    const bool git = opts_->respect_gitignore;
    Fd common;
    if (git && has_git) common = repository_common_dir(dir_fd);
    const bool repo_top = static_cast<bool>(common);
    const bool in_repo = parent->in_repo || repo_top;
    const bool read_gitignore = git && in_repo && has_gitignore;
    if (!has_ignore && !read_gitignore && !repo_top) return parent;
    auto node = std::make_shared<IgnoreNode>();
    node->in_repo = in_repo;
    auto make = [&](std::string_view text) -> std::shared_ptr<const glob::GlobSet> {
      auto pats = glob::parse_ignore_text(text);
      if (pats.empty()) return nullptr;
      auto set = glob::GlobSet::build(pats);
      if (!set || set->empty()) return nullptr;
      return std::make_shared<const glob::GlobSet>(std::move(*set));
    };
    auto add = [&](std::vector<Matcher>& v, std::shared_ptr<const glob::GlobSet> set) {
      if (set) v.push_back(Matcher{std::move(set), base.skip, base.prefix});
    };
    if (has_ignore) add(node->ignores, make(read_small_file(dir_fd, ".ignore")));
    node->ignores.insert(node->ignores.end(), parent->ignores.begin(), parent->ignores.end());
    // Like git, a .gitignore that is a symbolic link is not read.
    if (read_gitignore)
      add(node->gits, make(read_small_file(dir_fd, ".gitignore", /*follow=*/false)));
    if (repo_top) {
      add(node->gits, make(read_small_file(common.get(), "info/exclude")));
      add(node->gits, global(dir_fd));
    } else if (git) {
      node->gits.insert(node->gits.end(), parent->gits.begin(), parent->gits.end());
    }
    return node;
  }

  // The chain of ignore files of the directories above a root, for the
  // root's own entries. `real` is the root's canonical path.
  std::shared_ptr<const IgnoreNode> ancestors(const std::string& real) {
    auto node = std::make_shared<const IgnoreNode>();
    if (real.empty() || real[0] != '/') return node;
    // Every proper ancestor, from "/" down.
    std::vector<std::size_t> cuts;  // length of each ancestor's path
    cuts.push_back(1);
    for (std::size_t i = 1; i < real.size(); ++i)
      if (real[i] == '/') cuts.push_back(i);
    if (real.size() == 1) return node;  // the root is "/"
    for (std::size_t cut : cuts) {
      std::string dir = real.substr(0, cut);
      Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      if (!fd) continue;
      bool has_git = ::faccessat(fd.get(), ".git", F_OK, AT_SYMLINK_NOFOLLOW) == 0;
      bool has_ignore = ::faccessat(fd.get(), ".ignore", F_OK, 0) == 0;
      bool has_gitignore = ::faccessat(fd.get(), ".gitignore", F_OK, AT_SYMLINK_NOFOLLOW) == 0;
      Base base;
      std::size_t start = cut == 1 ? 1 : cut + 1;
      base.prefix = real.substr(start) + "/";
      node = derive(node, fd.get(), has_ignore, has_gitignore, has_git, base);
    }
    return node;
  }

 private:
  Mark chain(const std::vector<Matcher>& v, std::string_view rel, std::string_view name,
             bool is_dir, std::string& scratch) const {
    for (const Matcher& m : v) {
      std::string_view p;
      if (m.prefix.empty()) {
        p = rel.substr(std::min(m.skip, rel.size()));
      } else {
        scratch.assign(m.prefix);
        scratch.append(rel);
        p = scratch;
      }
      int i = m.set->last_match(p, name, is_dir);
      if (i >= 0) return m.set->negated(i) ? Mark::Whitelist : Mark::Ignore;
    }
    return Mark::None;
  }

  // The global excludes of the repository whose work tree is `repo_fd`. An
  // absolute path (the usual case) is read once per walk; a relative one is
  // relative to each repository's top, as in git.
  std::shared_ptr<const glob::GlobSet> global(int repo_fd) {
    std::call_once(global_once_, [this] {
      global_path_ = global_excludes_path();
      if (global_path_ && global_path_->starts_with('/')) global_ = load_global(AT_FDCWD);
    });
    if (!global_path_ || global_path_->starts_with('/')) return global_;
    return load_global(repo_fd);
  }

  std::shared_ptr<const glob::GlobSet> load_global(int dir_fd) const {
    if (global_path_->empty()) return nullptr;
    auto pats = glob::parse_ignore_text(read_small_file(dir_fd, global_path_->c_str()));
    if (pats.empty()) return nullptr;
    auto set = glob::GlobSet::build(pats);
    if (!set || set->empty()) return nullptr;
    return std::make_shared<const glob::GlobSet>(std::move(*set));
  }

  const WalkOptions* opts_ = nullptr;
  std::vector<RootInfo> roots_;
  glob::GlobSet overrides_;
  bool has_overrides_ = false;
  bool override_whitelists_ = false;
  glob::GlobSet types_;
  bool has_types_ = false;
  std::unordered_set<std::string_view> skip_;
  std::once_flag global_once_;
  std::optional<std::string> global_path_;
  std::shared_ptr<const glob::GlobSet> global_;
};

// ---------------------------------------------------------------------------
// Reading one directory

struct Ent {
  std::uint32_t off;  // offset of the NUL-terminated name in `names`
  std::uint32_t len;
  unsigned char type;  // d_type
};

struct Listing {
  std::string names;
  std::vector<Ent> ents;
  bool has_ignore = false;
  bool has_gitignore = false;
  bool has_git = false;

  std::string_view name(const Ent& e) const {
    return std::string_view(names.data() + e.off, e.len);
  }
  void clear() {
    names.clear();
    ents.clear();
    has_ignore = has_gitignore = has_git = false;
  }
};

// Lists `fd` with getdents64 into `out`, using `buf` for the raw records.
// False when the directory cannot be read at all.
bool list_directory(int fd, std::vector<char>& buf, Listing& out) {
  out.clear();
  for (;;) {
    ssize_t n = ::getdents64(fd, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return !out.ents.empty();
    }
    if (n == 0) return true;
    for (ssize_t pos = 0; pos < n;) {
      auto* d = reinterpret_cast<struct dirent64*>(buf.data() + pos);
      pos += d->d_reclen;
      const char* nm = d->d_name;
      std::size_t len = std::strlen(nm);
      if ((len == 1 && nm[0] == '.') || (len == 2 && nm[0] == '.' && nm[1] == '.')) continue;
      if (nm[0] == '.') {
        std::string_view v(nm, len);
        if (v == ".ignore") out.has_ignore = true;
        if (v == ".gitignore") out.has_gitignore = true;
        if (v == ".git") out.has_git = true;
      }
      out.ents.push_back(Ent{static_cast<std::uint32_t>(out.names.size()),
                             static_cast<std::uint32_t>(len), d->d_type});
      out.names.append(nm, len + 1);
    }
  }
}

EntryKind kind_of(int dir_fd, const char* name, unsigned char d_type) {
  switch (d_type) {
    case DT_REG:
      return EntryKind::File;
    case DT_DIR:
      return EntryKind::Directory;
    case DT_LNK:
      return EntryKind::Symlink;
    case DT_UNKNOWN: {
      struct stat st;
      if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return EntryKind::Other;
      return kind_of_mode(st.st_mode);
    }
    default:
      return EntryKind::Other;
  }
}

std::string real_path(const std::string& p) {
  char* r = ::realpath(p.c_str(), nullptr);
  if (!r) return {};
  std::string out(r);
  std::free(r);
  return out;
}

constexpr int DIR_FLAGS = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;

// ---------------------------------------------------------------------------
// Sequential walk

// The entry of a root (its target's type; a root is always visited), or
// nothing when the root does not exist.
std::optional<WalkEntry> root_entry(const std::string& path) {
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

class SortedWalk {
 public:
  SortedWalk(Walk& w, const VisitFn& visit) : w_(w), visit_(visit), dents_(32 * 1024) {}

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
        if (s != WalkState::Continue) continue;
      }
      if (o.max_depth && *o.max_depth == 0) continue;
      Fd fd(::open(root.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK));
      if (!fd) continue;
      auto node = w_.ancestors(real_path(root.path));
      walk_dir(root, std::move(fd), root.prefix, root.prefix.size(), node, 0);
    }
  }

 private:
  struct Frame {
    Fd fd;
    std::string prefix;  // directory path with a final "/"
    std::shared_ptr<const IgnoreNode> node;
    std::size_t depth = 0;
    std::size_t next = 0;  // next entry of `order`
  };

  Listing& listing(std::size_t level) {
    while (listings_.size() <= level) listings_.push_back(std::make_unique<Listing>());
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
      Listing& l = listing(level);
      if (!list_directory(dfd.get(), dents_, l)) return;
      Base base;
      std::size_t rel_len = pfx.size() - rel_start;  // includes the final "/"
      base.skip = rel_len;
      auto node = w_.derive(pn, dfd.get(), l.has_ignore, l.has_gitignore, l.has_git, base);
      if (orders.size() <= level) orders.resize(level + 1);
      auto& ord = orders[level];
      ord.resize(l.ents.size());
      for (std::uint32_t i = 0; i < ord.size(); ++i) ord[i] = i;
      std::sort(ord.begin(), ord.end(), [&](std::uint32_t a, std::uint32_t b) {
        return l.name(l.ents[a]) < l.name(l.ents[b]);
      });
      stack.push_back(Frame{std::move(dfd), std::move(pfx), std::move(node), d, 0});
    };
    open_frame(std::move(fd), std::move(prefix), parent_node, depth);
    while (!stack.empty() && !quit_) {
      std::size_t level = stack.size() - 1;
      Frame& f = stack.back();
      Listing& l = *listings_[level];
      auto& ord = orders[level];
      if (f.next >= ord.size()) {
        stack.pop_back();
        continue;
      }
      const Ent& ent = l.ents[ord[f.next++]];
      std::string_view name = l.name(ent);
      const char* cname = l.names.data() + ent.off;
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
      if (o.max_depth && e.depth >= *o.max_depth) continue;
      Fd child(::openat(f.fd.get(), cname, DIR_FLAGS));
      if (!child) continue;
      std::string child_prefix = path_;
      child_prefix.push_back('/');
      std::shared_ptr<const IgnoreNode> pn = f.node;  // `f` may move when the stack grows
      open_frame(std::move(child), std::move(child_prefix), pn, e.depth);
    }
  }

  Walk& w_;
  const VisitFn& visit_;
  std::vector<char> dents_;
  std::vector<std::unique_ptr<Listing>> listings_;
  std::string path_, scratch_;
  bool quit_ = false;
};

// ---------------------------------------------------------------------------
// Parallel walk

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
  explicit ParallelWalk(Walk& w) : w_(w) {}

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
    Listing listing;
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
      fd = Fd(::open(item.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK));
      if (!fd) return;
      parent_node = w_.ancestors(real_path(item.path));
    } else {
      fd = Fd(::openat(item.parent->fd.get(), item.path.c_str() + item.name_off, DIR_FLAGS));
      item.parent.reset();
      if (!fd) return;
    }
    // Ownership of the descriptor may move to a handle shared with the
    // subdirectories; `dfd` stays valid for this call either way.
    const int dfd = fd.get();
    Listing& l = local.listing;
    if (!list_directory(dfd, local.dents, l)) return;
    // Paths of the entries: the directory's path and "/" (a root's own
    // spelling is kept, so "src/" gives "src/a", not "src//a").
    std::string& path = local.path;
    path.assign(item.is_root ? root.prefix : item.path);
    if (!item.is_root) path.push_back('/');
    const std::size_t dir_len = path.size();
    const std::size_t rel_start = root.prefix.size();
    Base base;
    base.skip = dir_len - rel_start;
    auto node = w_.derive(parent_node, dfd, l.has_ignore, l.has_gitignore, l.has_git, base);
    std::shared_ptr<DirHandle> handle;
    const std::size_t depth = item.depth + 1;
    const bool descend = !o.max_depth || depth < *o.max_depth;
    for (const Ent& ent : l.ents) {
      if (stopped()) return;
      std::string_view name = l.name(ent);
      const char* cname = l.names.data() + ent.off;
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

  Walk& w_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<DirItem> stack_;
  std::size_t active_ = 0;
  std::atomic<bool> quit_{false};
  std::exception_ptr error_;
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
  std::size_t off = strip_components(p, relative_to ? *relative_to : base);
  if (off == std::string_view::npos) return util::lossy_utf8(p);
  return util::lossy_utf8(std::string_view(p).substr(off));
}

std::expected<void, std::string> walk_sorted(const WalkOptions& options, const VisitFn& visit) {
  Walk w;
  if (auto r = w.build(options); !r) return r;
  SortedWalk(w, visit).run();
  return {};
}

std::expected<std::vector<std::filesystem::path>, std::string> walk_sequential(
    const WalkOptions& options) {
  std::vector<std::filesystem::path> out;
  WalkOptions o = options;
  o.report_dirs = false;
  auto r = walk_sorted(o, [&](const WalkEntry& e) {
    if (e.kind == EntryKind::File) out.emplace_back(e.path);
    return WalkState::Continue;
  });
  if (!r) return std::unexpected(r.error());
  return out;
}

std::expected<void, std::string> walk_and_search_parallel(const WalkOptions& options,
                                                          const VisitorFactory& make_visitor) {
  Walk w;
  if (auto r = w.build(options); !r) return r;
  std::size_t n = options.threads ? options.threads : default_threads();
  std::vector<Visitor> visitors;
  visitors.reserve(n);
  for (std::size_t i = 0; i < n; ++i) visitors.push_back(make_visitor());
  ParallelWalk(w).run(visitors);
  return {};
}

}  // namespace corvane::walk
