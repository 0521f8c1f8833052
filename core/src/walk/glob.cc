#include "walk/glob.h"

#include <re2/re2.h>
#include <re2/set.h>

#include <algorithm>
#include <bitset>
#include <unordered_map>

#include "util/ascii.h"

namespace corvane::walk::glob {

namespace {

// ---------------------------------------------------------------------------
// Tokens of one glob.

enum class Tok : std::uint8_t {
  Lit,        // literal bytes
  Star,       // `*`: any run of bytes other than "/"
  Quest,      // `?`: one byte other than "/"
  Class,      // `[...]`: one byte of a set ("/" never in it)
  RecPrefix,  // leading "**/": zero or more whole directories
  RecSuffix,  // trailing "/**": "/" and anything after it
  RecMiddle,  // "/**/": "/" or "/" + anything + "/"
  RecAll,     // the glob "**": anything
  Alt,        // `{a,b}`
};

struct Token {
  Tok kind = Tok::Lit;
  std::string lit;                       // Lit
  std::bitset<256> set;                  // Class
  std::vector<std::vector<Token>> alts;  // Alt
};

using Tokens = std::vector<Token>;

// Why a glob failed to parse; `text` empty means "matches nothing" (git's
// reading of a malformed glob), otherwise the strict error.
struct ParseError {
  std::string text;
};

void push_lit(Tokens& out, char c) {
  if (out.empty() || out.back().kind != Tok::Lit) out.push_back(Token{Tok::Lit});
  out.back().lit.push_back(c);
}

// POSIX class names of git's wildmatch, each with its ASCII members.
struct PosixClass {
  std::string_view name;
  bool (*member)(unsigned char);
};

constexpr bool is_upper(unsigned char c) { return c >= 'A' && c <= 'Z'; }
constexpr bool is_lower(unsigned char c) { return c >= 'a' && c <= 'z'; }
constexpr bool is_graph(unsigned char c) { return c > 0x20 && c < 0x7f; }

constexpr PosixClass POSIX_CLASSES[] = {
    {"alnum", util::is_ascii_alnum},
    {"alpha", util::is_ascii_alpha},
    {"blank", [](unsigned char c) { return c == ' ' || c == '\t'; }},
    {"cntrl", [](unsigned char c) { return c < 0x20 || c == 0x7f; }},
    {"digit", util::is_ascii_digit},
    {"graph", is_graph},
    {"lower", is_lower},
    {"print", [](unsigned char c) { return is_graph(c) || c == ' '; }},
    {"punct", [](unsigned char c) { return is_graph(c) && !util::is_ascii_alnum(c); }},
    // git's own table: no vertical tab, no form feed.
    {"space", util::is_ascii_blank_or_eol},
    {"upper", is_upper},
    {"xdigit", util::is_ascii_hex},
};

// Adds the members of the POSIX class `name` to `set`; false for a name
// that is no class.
bool posix_class(std::string_view name, std::bitset<256>& set) {
  for (const PosixClass& k : POSIX_CLASSES) {
    if (k.name != name) continue;
    for (int c = 0; c < 128; ++c)
      if (k.member(static_cast<unsigned char>(c))) set.set(static_cast<std::size_t>(c));
    return true;
  }
  return false;
}

class Parser {
 public:
  // `pathname`: the glob is matched against whole relative paths (it holds
  // a "/"), not against final components.
  Parser(std::string_view g, Syntax syntax, bool pathname)
      : g_(g), syntax_(syntax), pathname_(pathname) {
    // git compares the literal run before the first wildcard on its own and
    // matches the rest as a separate glob, so a "**" that opens that rest
    // counts as starting a component even after a literal such as "foo".
    if (pathname_) first_wild_ = g_.find_first_of(syntax_.alternates ? "*?[\\{" : "*?[\\");
  }

  std::expected<Tokens, ParseError> run() {
    Tokens out;
    std::size_t i = 0;
    if (auto r = sequence(out, i, false); !r) return std::unexpected(r.error());
    return out;
  }

 private:
  std::expected<void, ParseError> fail(std::string text) {
    if (!syntax_.strict) text.clear();
    return std::unexpected(ParseError{std::move(text)});
  }

  // Parses tokens from `i` up to the end of the glob, or, inside a group, up
  // to the "," or "}" that ends the alternative (left unconsumed).
  std::expected<void, ParseError> sequence(Tokens& out, std::size_t& i, bool in_group) {
    const std::size_t n = g_.size();
    while (i < n) {
      char c = g_[i];
      if (in_group && (c == ',' || c == '}')) return {};
      switch (c) {
        case '\\':
          if (i + 1 >= n) return fail("dangling '\\'");
          push_lit(out, g_[i + 1]);
          i += 2;
          break;
        case '*': {
          std::size_t j = i;
          while (j < n && g_[j] == '*') ++j;
          // The "/" before the run is either still a literal or already the
          // end of a recursive token ("**/**").
          const bool after_rec =
              i > 0 && g_[i - 1] == '/' && !out.empty() &&
              (out.back().kind == Tok::RecPrefix || out.back().kind == Tok::RecMiddle);
          const bool after_slash = i > 0 && g_[i - 1] == '/' && !out.empty() &&
                                   out.back().kind == Tok::Lit && out.back().lit.ends_with('/');
          const bool opens = i == 0 || after_slash || after_rec || i == first_wild_;
          // A run followed by an escaped "/" is recursive too, but without
          // the shortcut that lets "/**/" stand for a single "/".
          const bool escaped_slash = j + 1 < n && g_[j] == '\\' && g_[j + 1] == '/';
          bool whole =
              !in_group && j - i >= 2 && opens && (j == n || g_[j] == '/' || escaped_slash);
          if (!whole) {
            if (out.empty() || out.back().kind != Tok::Star) out.push_back(Token{Tok::Star});
            i = j;
            break;
          }
          if (escaped_slash) {
            out.push_back(Token{Tok::RecAll});
            i = j;
            break;
          }
          // Preceded by "/" that a recursive token already took ("**/**",
          // "a/**/**/b"): the two collapse into one, which ends the glob
          // when nothing follows.
          if (after_rec) {
            Token& last = out.back();
            if (j == n) last.kind = last.kind == Tok::RecPrefix ? Tok::RecAll : Tok::RecSuffix;
            i = j == n ? j : j + 1;
            break;
          }
          if (!after_slash) {
            // At the start of the glob, or right after its literal start.
            if (j == n) {
              out.push_back(Token{Tok::RecAll});
              i = j;
            } else {
              out.push_back(Token{Tok::RecPrefix});
              i = j + 1;
            }
            break;
          }
          // Preceded by "/": that separator belongs to the recursive token.
          Token& last = out.back();
          last.lit.pop_back();
          if (last.lit.empty()) out.pop_back();
          if (j == n) {
            out.push_back(Token{Tok::RecSuffix});
            i = j;
          } else {
            out.push_back(Token{Tok::RecMiddle});
            i = j + 1;
          }
          break;
        }
        case '?':
          out.push_back(Token{Tok::Quest});
          ++i;
          break;
        case '[': {
          auto r = char_class(out, i);
          if (!r) return r;
          break;
        }
        case '{':
          if (!syntax_.alternates) {
            push_lit(out, c);
            ++i;
            break;
          }
          if (in_group) return fail("nested alternate groups are not allowed");
          {
            Token alt{Tok::Alt};
            ++i;
            for (;;) {
              Tokens branch;
              if (auto r = sequence(branch, i, true); !r) return r;
              alt.alts.push_back(std::move(branch));
              if (i >= n) return fail("unclosed alternate group; missing '}'");
              if (g_[i] == '}') {
                ++i;
                break;
              }
              ++i;  // ","
            }
            out.push_back(std::move(alt));
          }
          break;
        default:
          push_lit(out, c);
          ++i;
      }
    }
    return {};
  }

  // A bracket expression starting at g_[i] == '['; git's wildmatch rules.
  std::expected<void, ParseError> char_class(Tokens& out, std::size_t& i) {
    const std::size_t n = g_.size();
    const char* unclosed = "unclosed character class; missing ']'";
    std::size_t p = i + 1;
    bool negated = false;
    if (p < n && (g_[p] == '!' || g_[p] == '^')) {
      negated = true;
      ++p;
    }
    std::bitset<256> set;
    int prev = -1;
    bool first = true;
    for (;;) {
      if (p >= n) return fail(unclosed);
      unsigned char ch = static_cast<unsigned char>(g_[p]);
      if (ch == ']' && !first) {
        ++p;
        break;
      }
      first = false;
      if (ch == '\\') {
        if (++p >= n) return fail(unclosed);
        ch = static_cast<unsigned char>(g_[p]);
        set.set(ch);
        prev = ch;
        ++p;
      } else if (ch == '-' && prev >= 0 && p + 1 < n && g_[p + 1] != ']') {
        ++p;
        unsigned char hi = static_cast<unsigned char>(g_[p]);
        if (hi == '\\') {
          if (++p >= n) return fail(unclosed);
          hi = static_cast<unsigned char>(g_[p]);
        }
        if (hi < prev) {
          if (syntax_.strict)
            return fail(std::string("invalid range; '") + static_cast<char>(prev) + "' > '" +
                        static_cast<char>(hi) + "'");
        } else {
          for (int c = prev; c <= hi; ++c) set.set(c);
        }
        prev = -1;
        ++p;
      } else if (ch == '[' && p + 1 < n && g_[p + 1] == ':') {
        std::size_t s = p + 2;
        std::size_t q = g_.find(']', s);
        if (q == std::string_view::npos) return fail(unclosed);
        if (q > s && g_[q - 1] == ':') {
          std::string_view name = g_.substr(s, q - 1 - s);
          if (!posix_class(name, set))
            return fail("unknown character class name '" + std::string(name) + "'");
          p = q + 1;
          prev = -1;
        } else {
          set.set('[');
          prev = '[';
          ++p;
        }
      } else {
        set.set(ch);
        prev = ch;
        ++p;
      }
    }
    if (negated) set.flip();
    set.reset('/');
    if (set.none()) {
      // A class that can match no byte makes the whole glob match nothing.
      return std::unexpected(ParseError{});
    }
    if (set.count() == 1) {
      for (int c = 0; c < 256; ++c)
        if (set.test(c)) push_lit(out, static_cast<char>(c));
    } else {
      Token t{Tok::Class};
      t.set = set;
      out.push_back(std::move(t));
    }
    i = p;
    return {};
  }

  std::string_view g_;
  Syntax syntax_;
  bool pathname_ = false;
  std::size_t first_wild_ = std::string_view::npos;
};

// ---------------------------------------------------------------------------
// Regular-expression form (RE2, Latin-1 so that it matches bytes).

void append_hex(std::string& re, unsigned c) {
  static constexpr char HEX[] = "0123456789abcdef";
  re += "\\x";
  re.push_back(HEX[(c >> 4) & 15]);
  re.push_back(HEX[c & 15]);
}

void append_byte(std::string& re, unsigned char c) {
  if (util::is_ascii_word(c)) {
    re.push_back(static_cast<char>(c));
  } else {
    append_hex(re, c);
  }
}

void to_regex(const Tokens& toks, std::string& re) {
  for (const Token& t : toks) {
    switch (t.kind) {
      case Tok::Lit:
        for (char c : t.lit) append_byte(re, static_cast<unsigned char>(c));
        break;
      case Tok::Star:
        re += "[^/]*";
        break;
      case Tok::Quest:
        re += "[^/]";
        break;
      case Tok::Class: {
        re += '[';
        int c = 0;
        while (c < 256) {
          if (!t.set.test(c)) {
            ++c;
            continue;
          }
          int d = c;
          while (d + 1 < 256 && t.set.test(d + 1)) ++d;
          append_hex(re, static_cast<unsigned>(c));
          if (d > c) {
            re += '-';
            append_hex(re, static_cast<unsigned>(d));
          }
          c = d + 1;
        }
        re += ']';
        break;
      }
      case Tok::RecPrefix:
        re += "(?:.*/)?";
        break;
      case Tok::RecSuffix:
        re += "/.*";
        break;
      case Tok::RecMiddle:
        re += "/(?:.*/)?";
        break;
      case Tok::RecAll:
        re += ".*";
        break;
      case Tok::Alt:
        re += "(?:";
        for (std::size_t k = 0; k < t.alts.size(); ++k) {
          if (k) re += '|';
          to_regex(t.alts[k], re);
        }
        re += ')';
        break;
    }
  }
}

// ---------------------------------------------------------------------------
// Cheap strategies for the common shapes; everything else is a regex.

enum class Target : std::uint8_t { Name, Path };

enum class Kind : std::uint8_t {
  Literal,     // target == s
  Suffix,      // target ends with s (Path: and the rest holds no "/")
  Prefix,      // target starts with s and the rest holds no "/"
  PrefixAny,   // Path only: starts with s ("dir/") and is longer
  Always,      // Name: anything; Path: anything without "/"
  Everything,  // anything at all
  Regex,
};

struct Shape {
  Kind kind = Kind::Regex;
  Target target = Target::Name;
  std::string s;
};

bool has_slash(const std::string& s) { return s.find('/') != std::string::npos; }

bool plain(const Tokens& t) {
  for (const Token& x : t)
    if (x.kind != Tok::Lit && x.kind != Tok::Star && x.kind != Tok::Quest && x.kind != Tok::Class)
      return false;
  return true;
}

bool slash_free(const Tokens& t) {
  for (const Token& x : t)
    if (x.kind == Tok::Lit && has_slash(x.lit)) return false;
  return true;
}

Shape shape_of(const Tokens& t, Target target) {
  Shape sh;
  sh.target = target;
  const std::size_t n = t.size();
  if (n == 1 && t[0].kind == Tok::Lit) {
    sh.kind = Kind::Literal;
    sh.s = t[0].lit;
  } else if (n == 1 && t[0].kind == Tok::RecAll) {
    sh.kind = Kind::Everything;
  } else if (n == 1 && t[0].kind == Tok::Star) {
    sh.kind = target == Target::Name ? Kind::Everything : Kind::Always;
  } else if (n == 2 && t[0].kind == Tok::Star && t[1].kind == Tok::Lit) {
    sh.kind = Kind::Suffix;
    sh.s = t[1].lit;
  } else if (n == 2 && t[0].kind == Tok::Lit && t[1].kind == Tok::Star) {
    sh.kind = Kind::Prefix;
    sh.s = t[0].lit;
  } else if (n == 2 && t[0].kind == Tok::Lit && t[1].kind == Tok::RecSuffix) {
    sh.kind = Kind::PrefixAny;
    sh.s = t[0].lit + "/";
  } else if (n >= 2 && t[0].kind == Tok::RecPrefix) {
    // "**/x" with x free of "/" is the name pattern x.
    Tokens rest(t.begin() + 1, t.end());
    if (plain(rest) && slash_free(rest)) return shape_of(rest, Target::Name);
  }
  return sh;
}

struct Best {
  int any = -1;  // last pattern that matches files and directories
  int dir = -1;  // last directory-only pattern
  void add(int idx, bool dir_only) {
    int& slot = dir_only ? dir : any;
    slot = std::max(slot, idx);
  }
  int get(bool is_dir) const { return is_dir ? std::max(any, dir) : any; }
};

struct SvHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

using BestMap = std::unordered_map<std::string, Best, SvHash, std::equal_to<>>;

struct Cheap {
  Kind kind;
  Target target;
  bool dir_only;
  int idx;
  std::string s;
};

struct RegexGroup {
  std::unique_ptr<RE2::Set> set;
  std::vector<int> index;  // set position -> pattern index
  int max_idx = -1;
  std::vector<std::string> sources;
};

bool cheap_matches(const Cheap& c, std::string_view path, std::string_view name) {
  std::string_view t = c.target == Target::Name ? name : path;
  switch (c.kind) {
    case Kind::Literal:
      return t == c.s;
    case Kind::Suffix:
      return t.ends_with(c.s) &&
             (c.target == Target::Name ||
              t.substr(0, t.size() - c.s.size()).find('/') == std::string_view::npos);
    case Kind::Prefix:
      return t.starts_with(c.s) && t.find('/', c.s.size()) == std::string_view::npos;
    case Kind::PrefixAny:
      return t.size() > c.s.size() && t.starts_with(c.s);
    case Kind::Always:
      return c.target == Target::Name || t.find('/') == std::string_view::npos;
    case Kind::Everything:
      return true;
    case Kind::Regex:
      return false;
  }
  return false;
}

thread_local std::vector<int> SET_HITS;

}  // namespace

struct GlobSet::Impl {
  std::vector<bool> negated;
  std::size_t whitelists = 0;
  BestMap name_lit, name_ext, path_lit;
  std::vector<Cheap> others;  // by descending index
  // name/path x any/dir-only
  RegexGroup groups[4];
};

std::expected<std::optional<Pattern>, std::string> parse_line(std::string_view line,
                                                              Syntax syntax) {
  if (line.empty() || line[0] == '#') return std::nullopt;
  // Trailing spaces go unless escaped; the scan mirrors git's so that an
  // escaped byte is never taken for the start of the trailing run.
  std::size_t end = line.size();
  {
    std::size_t last_space = std::string_view::npos;
    for (std::size_t i = 0; i < line.size(); ++i) {
      char c = line[i];
      if (c == ' ') {
        if (last_space == std::string_view::npos) last_space = i;
      } else if (c == '\\') {
        ++i;
        if (i >= line.size()) {
          last_space = std::string_view::npos;
          break;
        }
        last_space = std::string_view::npos;
      } else {
        last_space = std::string_view::npos;
      }
    }
    if (last_space != std::string_view::npos) end = last_space;
  }
  std::string_view p = line.substr(0, end);
  Pattern pat;
  if (!p.empty() && p[0] == '!') {
    pat.negated = true;
    p.remove_prefix(1);
  }
  if (!p.empty() && p.back() == '/') {
    pat.dir_only = true;
    p.remove_suffix(1);
  }
  if (p.empty()) return std::nullopt;
  pat.anchored = p.find('/') != std::string_view::npos;
  if (p[0] == '/') p.remove_prefix(1);
  if (p.empty()) return std::nullopt;
  // Validate now so that a strict caller hears about the error here.
  Parser parser(p, syntax, pat.anchored);
  if (auto toks = parser.run(); !toks) {
    if (!toks.error().text.empty()) return std::unexpected(toks.error().text);
    return std::nullopt;
  }
  pat.glob = std::string(p);
  return pat;
}

Pattern name_glob(std::string_view glob) {
  Pattern p;
  p.glob = std::string(glob);
  return p;
}

std::vector<Pattern> parse_ignore_text(std::string_view text) {
  std::vector<Pattern> out;
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (auto p = parse_line(line, {}); p && *p) out.push_back(std::move(**p));
  }
  return out;
}

GlobSet::GlobSet() = default;
GlobSet::GlobSet(GlobSet&&) noexcept = default;
GlobSet& GlobSet::operator=(GlobSet&&) noexcept = default;
GlobSet::~GlobSet() = default;

std::expected<GlobSet, std::string> GlobSet::build(const std::vector<Pattern>& patterns,
                                                   Syntax syntax) {
  auto impl = std::make_unique<Impl>();
  RE2::Options opts;
  opts.set_encoding(RE2::Options::EncodingLatin1);
  opts.set_log_errors(false);
  opts.set_dot_nl(true);
  opts.set_case_sensitive(true);
  opts.set_max_mem(64 << 20);

  for (std::size_t k = 0; k < patterns.size(); ++k) {
    const Pattern& pat = patterns[k];
    const int idx = static_cast<int>(k);
    impl->negated.push_back(pat.negated);
    if (!pat.negated) ++impl->whitelists;
    Parser parser(pat.glob, syntax, pat.anchored);
    auto toks = parser.run();
    if (!toks) {
      if (!toks.error().text.empty()) return std::unexpected(toks.error().text);
      continue;  // matches nothing
    }
    Target target = pat.anchored ? Target::Path : Target::Name;
    Shape sh = shape_of(*toks, target);
    if (sh.kind == Kind::Literal && sh.target == Target::Name) {
      impl->name_lit[sh.s].add(idx, pat.dir_only);
    } else if (sh.kind == Kind::Literal) {
      impl->path_lit[sh.s].add(idx, pat.dir_only);
    } else if (sh.kind == Kind::Suffix && sh.target == Target::Name && sh.s.size() >= 1 &&
               sh.s[0] == '.' && sh.s.find('.', 1) == std::string::npos) {
      impl->name_ext[sh.s.substr(1)].add(idx, pat.dir_only);
    } else if (sh.kind != Kind::Regex) {
      impl->others.push_back(Cheap{sh.kind, sh.target, pat.dir_only, idx, sh.s});
    } else {
      std::string re;
      to_regex(*toks, re);
      RegexGroup& g = impl->groups[(target == Target::Path ? 2 : 0) + (pat.dir_only ? 1 : 0)];
      g.sources.push_back(std::move(re));
      g.index.push_back(idx);
      g.max_idx = std::max(g.max_idx, idx);
    }
  }
  std::sort(impl->others.begin(), impl->others.end(),
            [](const Cheap& a, const Cheap& b) { return a.idx > b.idx; });
  for (RegexGroup& g : impl->groups) {
    if (g.sources.empty()) continue;
    g.set = std::make_unique<RE2::Set>(opts, RE2::ANCHOR_BOTH);
    for (const std::string& src : g.sources) {
      std::string err;
      if (g.set->Add(src, &err) < 0) return std::unexpected(err);
    }
    if (!g.set->Compile()) return std::unexpected("the combined glob expressions are too large");
    g.sources.clear();
    g.sources.shrink_to_fit();
  }
  GlobSet out;
  out.impl_ = std::move(impl);
  return out;
}

int GlobSet::last_match(std::string_view path, std::string_view name, bool is_dir) const {
  if (!impl_) return -1;
  const Impl& m = *impl_;
  int best = -1;
  if (!m.name_lit.empty()) {
    if (auto it = m.name_lit.find(name); it != m.name_lit.end())
      best = std::max(best, it->second.get(is_dir));
  }
  if (!m.name_ext.empty()) {
    if (std::size_t dot = name.rfind('.'); dot != std::string_view::npos) {
      if (auto it = m.name_ext.find(name.substr(dot + 1)); it != m.name_ext.end())
        best = std::max(best, it->second.get(is_dir));
    }
  }
  if (!m.path_lit.empty()) {
    if (auto it = m.path_lit.find(path); it != m.path_lit.end())
      best = std::max(best, it->second.get(is_dir));
  }
  for (const Cheap& c : m.others) {
    if (c.idx <= best) break;
    if (c.dir_only && !is_dir) continue;
    if (cheap_matches(c, path, name)) {
      best = c.idx;
      break;
    }
  }
  for (int k = 0; k < 4; ++k) {
    const RegexGroup& g = m.groups[k];
    if (!g.set || g.max_idx <= best) continue;
    if ((k & 1) && !is_dir) continue;
    std::string_view text = k >= 2 ? path : name;
    SET_HITS.clear();
    if (g.set->Match(re2::StringPiece(text.data(), text.size()), &SET_HITS)) {
      for (int h : SET_HITS) best = std::max(best, g.index[static_cast<std::size_t>(h)]);
    }
  }
  return best;
}

bool GlobSet::negated(int index) const {
  return impl_ && index >= 0 && static_cast<std::size_t>(index) < impl_->negated.size() &&
         impl_->negated[static_cast<std::size_t>(index)];
}

std::size_t GlobSet::size() const { return impl_ ? impl_->negated.size() : 0; }

std::size_t GlobSet::num_whitelists() const { return impl_ ? impl_->whitelists : 0; }

}  // namespace corvane::walk::glob
