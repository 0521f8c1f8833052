#include "walk/git_config.h"

#include <fcntl.h>
#include <pwd.h>

#include <cstdlib>
#include <vector>

#include "util/ascii.h"
#include "walk/small_file.h"

namespace corvane::walk {
namespace {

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
  // Bytes come from next() as 0 to 255, so the conversions are exact.
  static bool is_space(int c) { return util::is_ascii_blank_or_eol(static_cast<unsigned char>(c)); }
  static bool is_alpha(int c) { return util::is_ascii_alpha(static_cast<unsigned char>(c)); }
  static bool is_key(int c) {
    return util::is_ascii_alnum(static_cast<unsigned char>(c)) || c == '-';
  }
  static char lower(int c) { return util::ascii_lower(static_cast<unsigned char>(c)); }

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

}  // namespace

void read_git_config(std::string_view text, const ConfigVariableFn& on) {
  ConfigReader(text).run(on);
}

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

}  // namespace corvane::walk
