#include "grep/pattern_facts.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "util/ascii.h"
#include "util/numbers.h"
#include "util/pattern_syntax.h"

namespace corvane::grep {
namespace {

using util::PatternReader;
using util::PatternToken;
using Kind = PatternToken::Kind;
constexpr std::size_t NPOS = std::string_view::npos;

bool is_ascii_alnum(char c) { return util::is_ascii_alnum(static_cast<unsigned char>(c)); }

// True when the group at `i` sets or clears the case-insensitive flag.
bool group_sets_case_flag(const PatternReader& r, std::size_t i) {
  const std::string_view p = r.pattern();
  return i + 1 < p.size() && p[i + 1] == '?' && r.group_flags(i).has('i');
}

// Index just past the counted repetition ("{n}", "{n,}" or "{n,m}") that
// starts at `i` ('{'), or 0 when the brace opens none and is a literal.
std::size_t repetition_end(std::string_view p, std::size_t i) {
  std::size_t j = i + 1;
  auto digits = [&] {
    const std::size_t from = j;
    while (j < p.size() && util::is_ascii_digit(static_cast<unsigned char>(p[j]))) ++j;
    return j > from;
  };
  if (!digits()) return 0;
  if (j < p.size() && p[j] == ',') {
    ++j;
    digits();
  }
  return j < p.size() && p[j] == '}' ? j + 1 : 0;
}

// Whether an operator that can repeat its atom zero times follows at `i`
// (just past a '+') once a lazy '?' and flag groups for the rest of the
// group are passed: the engine lets such an operator repeat the '+' again.
bool may_repeat_zero_times(const PatternReader& r, std::size_t i) {
  const std::string_view p = r.pattern();
  if (i < p.size() && p[i] == '?') ++i;
  while (i + 1 < p.size() && p[i] == '(' && p[i + 1] == '?') {
    const util::GroupFlags g = r.group_flags(i);
    if (g.stop != ')') return false;
    i = g.end + 1;
  }
  if (i >= p.size()) return false;
  return p[i] == '*' || p[i] == '?' || (p[i] == '{' && repetition_end(p, i) != 0);
}

// Drops the last character (all its UTF-8 bytes) of `run`.
void drop_last_char(std::string& run) {
  while (!run.empty()) {
    const auto b = static_cast<unsigned char>(run.back());
    run.pop_back();
    if ((b & 0xC0) != 0x80) break;
  }
}

// The value of a simple escape used as a class endpoint, when known.
std::optional<unsigned> escape_value(char e) {
  switch (e) {
    case 't':
      return 0x09;
    case 'n':
      return 0x0A;
    case 'r':
      return 0x0D;
    case 'f':
      return 0x0C;
    case 'a':
      return 0x07;
    case 'v':
      return 0x0B;
    default:
      if (static_cast<unsigned char>(e) < 0x80 && !is_ascii_alnum(e)) {
        return static_cast<unsigned char>(e);
      }
      return std::nullopt;
  }
}

// Whether a set of characters holds the line feed: surely, surely not, or
// not known from the pattern's text.
enum class Nl : std::uint8_t { No, Unknown, Yes };

Nl either(Nl a, Nl b) { return a > b ? a : b; }

Nl complement(Nl a) {
  if (a == Nl::Unknown) return a;
  return a == Nl::Yes ? Nl::No : Nl::Yes;
}

// The code point of the character token `t`, when it is one.
std::optional<char32_t> char_value(std::string_view p, const PatternToken& t) {
  const auto b = static_cast<unsigned char>(p[t.begin]);
  const std::size_t len = t.end - t.begin;
  if (len == 1) return b < 0x80 ? std::optional<char32_t>(b) : std::nullopt;
  char32_t cp = b & (0x7F >> len);
  for (std::size_t k = 1; k < len; ++k)
    cp = cp << 6 | (static_cast<unsigned char>(p[t.begin + k]) & 0x3F);
  return cp;
}

// The value of \x41 or \x{41}.
std::optional<char32_t> hex_value(const PatternToken& t) {
  if (!t.closed || t.text.empty() || t.text.size() > 8) return std::nullopt;
  const auto v = util::parse_unsigned<std::uint32_t>(t.text, 16);
  if (!v) return std::nullopt;
  return static_cast<char32_t>(*v);
}

// Whether the Unicode class \p / \P holds the line feed. Of the classes the
// engine knows, only the categories C and Cc, the script Common and Any
// hold U+000A.
Nl unicode_class(const PatternToken& t) {
  bool negated = t.letter == 'P';
  // No name at all (the pattern ends after \p) tells nothing; `\p{}` reads
  // as an empty name.
  if (!t.closed || (t.text.empty() && !t.braced)) return Nl::Unknown;
  std::string_view name = t.text;
  if (name.starts_with("^")) {
    negated = !negated;
    name.remove_prefix(1);
  }
  const bool has = name == "C" || name == "Cc" || name == "Common" || name == "Any";
  return has != negated ? Nl::Yes : Nl::No;
}

// Whether the escape `t` matches a line feed, as a single character or a
// class; `value` receives the escape's character when it stands for one.
// Octal escapes are not read.
Nl escape_nl(const PatternToken& t, std::optional<char32_t>& value) {
  value.reset();
  if (t.end - t.begin < 2) return Nl::Unknown;
  const char e = t.letter;
  switch (e) {
    case 'd':
    case 'w':
    case 'S':
    case 'b':  // the assertions match no character
    case 'B':
    case 'A':
    case 'z':
      return Nl::No;
    case 's':
    case 'D':
    case 'W':
    case 'C':
      return Nl::Yes;
    case 'p':
    case 'P':
      return unicode_class(t);
    case 'x':
      value = hex_value(t);
      if (!value) return Nl::Unknown;
      return *value == 0x0A ? Nl::Yes : Nl::No;
    default: {
      const auto v = escape_value(e);
      if (!v) return Nl::Unknown;
      value = *v;
      return *v == 0x0A ? Nl::Yes : Nl::No;
    }
  }
}

// The character value of a class member (a character or an escape), and
// whether the member holds a line feed.
Nl member_nl(std::string_view p, const PatternToken& t, std::optional<char32_t>& value) {
  if (t.kind == Kind::Escape) return escape_nl(t, value);
  value = char_value(p, t);
  if (!value) return Nl::Unknown;
  return *value == 0x0A ? Nl::Yes : Nl::No;
}

// Whether the bracket expression `cls` (closed) may match a line feed.
bool class_may_match_newline(PatternReader& r, const PatternToken& cls) {
  const std::string_view p = r.pattern();
  bool negated = false;
  std::size_t j = r.class_body(cls.begin, negated);
  const std::size_t stop = cls.end - 1;  // the closing ']'
  Nl has = Nl::No;
  for (bool first = true; j < stop; first = false) {
    const PatternToken t = r.next_in_class(j, first);
    j = t.end;
    if (t.kind == Kind::Posix) {
      std::string_view name = t.text;
      const bool neg = name.starts_with("^");
      if (neg) name.remove_prefix(1);
      const bool in = name == "space" || name == "cntrl" || name == "ascii";
      has = either(has, in != neg ? Nl::Yes : Nl::No);
      continue;
    }
    std::optional<char32_t> lo;
    has = either(has, member_nl(p, t, lo));
    if (!lo || !PatternReader::starts_range(t)) continue;
    if (const auto end = r.range_end(j)) {
      std::optional<char32_t> hi;
      member_nl(p, *end, hi);
      if (!hi) return true;
      if (*lo <= 0x0A && 0x0A <= *hi) has = Nl::Yes;
      j = end->end;
    }
  }
  const Nl out = negated ? complement(has) : has;
  return out != Nl::No;
}

}  // namespace

RequiredLiteral required_literal(std::string_view p) {
  PatternReader r(p);
  std::string best;
  std::string run;
  bool pure = true;
  auto flush = [&] {
    if (run.size() > best.size()) best = run;
    run.clear();
  };
  std::size_t i = 0;
  while (i < p.size()) {
    const char c = p[i];
    switch (c) {
      case '\\': {
        if (i + 1 >= p.size()) return {};
        const char e = p[i + 1];
        if (e == 'Q') return {};
        if (static_cast<unsigned char>(e) >= 0x80) return {};
        if (e == 't') {
          run.push_back('\t');
          i += 2;
        } else if (!is_ascii_alnum(e)) {
          run.push_back(e);
          i += 2;
        } else {
          // A class, an assertion or a character code (with its digits or
          // argument): ends the run.
          pure = false;
          flush();
          const PatternToken t = r.next(i);
          if (!t.closed) return {};
          i = t.end;
        }
        break;
      }
      case '[': {
        const PatternToken t = r.next(i);
        if (!t.closed) return {};
        pure = false;
        flush();
        i = t.end;
        break;
      }
      case '(': {
        if (group_sets_case_flag(r, i)) return {};
        if (i + 1 < p.size() && p[i + 1] == '?') {
          // Flags for the rest of the group are no atom: an operator after
          // them repeats what comes before, so the run goes on through them.
          const util::GroupFlags g = r.group_flags(i);
          if (g.stop == ')') {
            pure = false;
            i = g.end + 1;
            break;
          }
        }
        const auto end = r.group_end(i);
        if (end == std::string_view::npos) return {};
        pure = false;
        flush();
        i = end;
        break;
      }
      case ')':
      case '|':
        return {};
      case '.':
      case '^':
      case '$':
      case '\n':
        pure = false;
        flush();
        ++i;
        break;
      case '*':
      case '?':
        pure = false;
        drop_last_char(run);
        flush();
        ++i;
        break;
      case '+':
        pure = false;
        if (may_repeat_zero_times(r, i + 1)) drop_last_char(run);
        flush();
        ++i;
        break;
      case '{': {
        const std::size_t end = repetition_end(p, i);
        if (end == 0) {  // no repetition: a literal brace
          run.push_back(c);
          ++i;
          break;
        }
        pure = false;
        drop_last_char(run);
        flush();
        i = end;
        break;
      }
      default:
        run.push_back(c);
        ++i;
    }
  }
  flush();
  RequiredLiteral out;
  out.whole = pure && !best.empty();
  out.bytes = std::move(best);
  return out;
}

RequiredLiterals required_literals(std::string_view pattern, std::size_t min_size,
                                   std::size_t max_count) {
  // Look through the groups that enclose the whole pattern. Where each
  // group closes is found in one pass, so deep nesting stays linear.
  std::string_view p = pattern;
  if (!p.empty() && p[0] == '(') {
    PatternReader r(p);
    std::vector<std::size_t> closes(p.size(), NPOS);
    std::vector<std::size_t> open;
    for (std::size_t i = 0; i < p.size();) {
      const PatternToken t = r.next(i);
      if (t.kind == Kind::Quote || t.kind == Kind::Class) {
        if (!t.closed) return {};
      } else if (t.kind == Kind::Char && p[i] == '(') {
        open.push_back(i);
      } else if (t.kind == Kind::Char && p[i] == ')') {
        if (open.empty()) return {};
        closes[open.back()] = i;
        open.pop_back();
      }
      i = t.end;
    }
    std::size_t lo = 0;
    std::size_t hi = p.size();
    while (lo < hi && p[lo] == '(' && closes[lo] == hi - 1) {
      const std::string_view g = p.substr(lo, hi - lo);
      std::size_t body = 1;
      if (g.starts_with("(?:")) {
        body = 3;
      } else if (g.starts_with("(?P<") || g.starts_with("(?<")) {
        const auto close = g.find('>');
        if (close == std::string_view::npos) return {};
        body = close + 1;
      } else if (g.starts_with("(?")) {
        return {};  // flags for the whole group
      }
      lo += body;
      hi -= 1;
    }
    p = p.substr(lo, hi - lo);
  }
  // Split at the top-level bars.
  std::vector<std::string_view> branches;
  std::size_t start = 0;
  std::size_t i = 0;
  PatternReader r(p);
  while (i < p.size()) {
    const char c = p[i];
    if (c == '(') {
      i = r.group_end(i);
      if (i == NPOS) return {};
      continue;
    }
    const PatternToken t = r.next(i);
    if (t.kind == Kind::Quote) return {};
    if (t.kind == Kind::Class && !t.closed) return {};
    if (t.kind == Kind::Char && c == '|') {
      branches.push_back(p.substr(start, i - start));
      start = t.end;
    }
    i = t.end;
  }
  branches.push_back(p.substr(std::min(start, p.size())));
  if (branches.size() > max_count) return {};
  RequiredLiterals out;
  out.whole = true;
  for (const auto branch : branches) {
    RequiredLiteral lit = required_literal(branch);
    if (lit.bytes.size() < min_size && !(lit.whole && !lit.bytes.empty())) return {};
    out.whole = out.whole && lit.whole;
    out.any_of.push_back(std::move(lit.bytes));
  }
  return out;
}

bool may_match_newline(std::string_view p) {
  PatternReader r(p);
  // Whether "." matches a line feed where the scan is, and that setting
  // in each enclosing group, so ")" restores it.
  bool dot_nl = true;
  std::vector<bool> saved;
  std::size_t i = 0;
  while (i < p.size()) {
    const char c = p[i];
    if (c == '\n') return true;
    if (c == '.') {
      if (dot_nl) return true;
      ++i;
    } else if (c == '\\') {
      const PatternToken t = r.next(i);
      i = t.end;
      if (t.kind == Kind::Quote) {
        if (t.text.find('\n') != std::string_view::npos) return true;
        continue;
      }
      if (util::is_ascii_octal(static_cast<unsigned char>(t.letter))) return true;
      std::optional<char32_t> value;
      if (escape_nl(t, value) != Nl::No) return true;
    } else if (c == '[') {
      const PatternToken t = r.next(i);
      if (!t.closed) return true;
      if (class_may_match_newline(r, t)) return true;
      i = t.end;
    } else if (c == '(') {
      saved.push_back(dot_nl);
      if (i + 1 < p.size() && p[i + 1] == '?') {
        // Flags: (?flags) for the rest of the group, (?flags:...) for its own.
        const util::GroupFlags g = r.group_flags(i);
        if (g.stop == ')') {
          saved.pop_back();
          dot_nl = g.apply('s', dot_nl);
          i = g.end + 1;
        } else if (g.stop == ':') {
          dot_nl = g.apply('s', dot_nl);
          i = g.end + 1;
        } else {
          i += 2;  // a named group: its name holds nothing to match
        }
      } else {
        ++i;
      }
    } else if (c == ')') {
      if (!saved.empty()) {
        dot_nl = saved.back();
        saved.pop_back();
      }
      ++i;
    } else {
      ++i;
    }
  }
  return false;
}

namespace {

// Calls `f` with each escape of `p` (classes included: an escape reads the
// same inside one); stops when `f` answers true or at an unclosed \Q, and
// gives whether `f` did.
template <class F>
bool any_escape(std::string_view p, F&& f) {
  PatternReader r(p);
  std::size_t i = 0;
  while (i + 1 < p.size()) {
    if (p[i] != '\\') {
      ++i;
      continue;
    }
    const PatternToken t = r.next(i);
    if (t.kind == Kind::Quote && !t.closed) return false;
    if (t.kind == Kind::Escape && f(t)) return true;
    i = t.end;
  }
  return false;
}

}  // namespace

std::optional<std::size_t> octal_escape(std::string_view p) {
  std::optional<std::size_t> at;
  any_escape(p, [&](const PatternToken& t) {
    const bool octal =
        t.letter == '0' ||
        (util::is_ascii_octal(static_cast<unsigned char>(t.letter)) && t.end - t.begin > 2);
    if (octal) at = t.begin;
    return octal;
  });
  return at;
}

bool has_any_byte(std::string_view p) {
  return any_escape(p, [](const PatternToken& t) { return t.letter == 'C'; });
}

bool has_text_anchors(std::string_view p) {
  PatternReader r(p);
  std::size_t i = 0;
  while (i < p.size()) {
    const char c = p[i];
    if (c == '(' && i + 1 < p.size() && p[i + 1] == '?') {
      const util::GroupFlags g = r.group_flags(i);
      if (g.clears('m')) return true;
      i = g.end;
      continue;
    }
    const PatternToken t = r.next(i);
    if (t.kind == Kind::Escape && (t.letter == 'A' || t.letter == 'z')) return true;
    if (t.kind != Kind::Char && !t.closed) return false;
    i = t.end;
  }
  return false;
}

bool has_whole_text_anchor(std::string_view p) {
  PatternReader r(p);
  // Whether "^" and "$" match at line breaks where the scan is, and that
  // setting in each enclosing group, so ")" restores it.
  bool multi_line = true;
  std::vector<bool> saved;
  std::size_t i = 0;
  while (i < p.size()) {
    const char c = p[i];
    if (c == '(') {
      saved.push_back(multi_line);
      if (i + 1 < p.size() && p[i + 1] == '?') {
        // Flags: (?flags) for the rest of the group, (?flags:...) for its own.
        const util::GroupFlags g = r.group_flags(i);
        if (g.stop == ')') {
          saved.pop_back();
          multi_line = g.apply('m', multi_line);
          i = g.end + 1;
        } else if (g.stop == ':') {
          multi_line = g.apply('m', multi_line);
          i = g.end + 1;
        } else {
          i += 2;  // a named group: its name holds no anchor
        }
      } else {
        ++i;
      }
      continue;
    }
    if (c == ')') {
      if (!saved.empty()) {
        multi_line = saved.back();
        saved.pop_back();
      }
      ++i;
      continue;
    }
    if ((c == '^' || c == '$') && !multi_line) return true;
    // Escapes, quotes and classes whole: an anchor letter inside a class or
    // a quote is none.
    const PatternToken t = r.next(i);
    if (t.kind == Kind::Escape && (t.letter == 'A' || t.letter == 'z')) return true;
    i = t.end;
  }
  return false;
}

}  // namespace corvane::grep
