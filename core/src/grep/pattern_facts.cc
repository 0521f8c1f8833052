#include "grep/pattern_facts.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <optional>
#include <vector>

namespace corvane::grep {
namespace {

bool is_ascii_alnum(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u < 0x80 && std::isalnum(u);
}

// Index just past the bracket expression that starts at `i` ('['), or npos
// when it does not close. Handles a leading "]" or "^]", escapes and
// "[:name:]".
std::size_t class_end(std::string_view p, std::size_t i) {
  std::size_t j = i + 1;
  if (j < p.size() && p[j] == '^') ++j;
  if (j < p.size() && p[j] == ']') ++j;
  while (j < p.size()) {
    if (p[j] == '\\') {
      j += 2;
    } else if (p[j] == '[' && j + 1 < p.size() && p[j + 1] == ':') {
      const auto close = p.find(":]", j + 2);
      j = close == std::string_view::npos ? j + 1 : close + 2;
    } else if (p[j] == ']') {
      return j + 1;
    } else {
      ++j;
    }
  }
  return std::string_view::npos;
}

// Index just past the group that starts at `i` ('('), or npos when it does
// not close.
std::size_t group_end(std::string_view p, std::size_t i) {
  std::size_t depth = 0;
  std::size_t j = i;
  while (j < p.size()) {
    const char c = p[j];
    if (c == '\\') {
      if (j + 1 < p.size() && p[j + 1] == 'Q') {
        const auto stop = p.find("\\E", j + 2);
        if (stop == std::string_view::npos) return std::string_view::npos;
        j = stop + 2;
      } else {
        j += 2;
      }
    } else if (c == '[') {
      j = class_end(p, j);
      if (j == std::string_view::npos) return j;
    } else if (c == '(') {
      ++depth;
      ++j;
    } else if (c == ')') {
      ++j;
      if (--depth == 0) return j;
    } else {
      ++j;
    }
  }
  return std::string_view::npos;
}

// True when the group at `i` sets or clears the case-insensitive flag.
bool group_sets_case_flag(std::string_view p, std::size_t i) {
  if (i + 1 >= p.size() || p[i + 1] != '?') return false;
  for (std::size_t j = i + 2; j < p.size(); ++j) {
    const char c = p[j];
    if (c == ':' || c == ')') return false;
    if (c == 'i') return true;
    if (!std::isalpha(static_cast<unsigned char>(c)) && c != '-') return false;
  }
  return false;
}

// Index just past the counted repetition ("{n}", "{n,}" or "{n,m}") that
// starts at `i` ('{'), or 0 when the brace opens none and is a literal.
std::size_t repetition_end(std::string_view p, std::size_t i) {
  std::size_t j = i + 1;
  auto digits = [&] {
    const std::size_t from = j;
    while (j < p.size() && p[j] >= '0' && p[j] <= '9') ++j;
    return j > from;
  };
  if (!digits()) return 0;
  if (j < p.size() && p[j] == ',') {
    ++j;
    digits();
  }
  return j < p.size() && p[j] == '}' ? j + 1 : 0;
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

// The code point of the UTF-8 character at p[i], advancing `i` past it.
std::optional<char32_t> decode_char(std::string_view p, std::size_t& i) {
  const auto b = static_cast<unsigned char>(p[i]);
  std::size_t len = b < 0x80           ? 1
                    : (b >> 5) == 0x6  ? 2
                    : (b >> 4) == 0xE  ? 3
                    : (b >> 3) == 0x1E ? 4
                                       : 0;
  if (len == 0 || i + len > p.size()) {
    ++i;
    return std::nullopt;
  }
  char32_t cp = len == 1 ? b : b & (0x7F >> len);
  for (std::size_t k = 1; k < len; ++k)
    cp = cp << 6 | (static_cast<unsigned char>(p[i + k]) & 0x3F);
  i += len;
  return cp;
}

// The argument of the escape at p[i] (the backslash, then one letter): the
// text between braces when one follows, else up to `short_len` bytes.
// Advances `i` past it; nothing when the brace is never closed.
std::optional<std::string_view> escape_argument(std::string_view p, std::size_t& i,
                                                std::size_t short_len) {
  const std::size_t j = i + 2;
  if (j < p.size() && p[j] == '{') {
    const auto close = p.find('}', j);
    if (close == std::string_view::npos) {
      i = p.size();
      return std::nullopt;
    }
    i = close + 1;
    return p.substr(j + 1, close - j - 1);
  }
  const std::string_view arg = p.substr(std::min(j, p.size()), short_len);
  i = std::min(j, p.size()) + arg.size();
  return arg;
}

// The value of \x41 or \x{41} at p[i] (the backslash), advancing `i` past it.
std::optional<char32_t> hex_escape(std::string_view p, std::size_t& i) {
  const auto arg = escape_argument(p, i, 2);
  if (!arg) return std::nullopt;
  const std::string_view digits = *arg;
  if (digits.empty() || digits.size() > 8) return std::nullopt;
  char32_t v = 0;
  for (const char d : digits) {
    if (!std::isxdigit(static_cast<unsigned char>(d))) return std::nullopt;
    v = v * 16 +
        static_cast<char32_t>(std::isdigit(static_cast<unsigned char>(d))
                                  ? d - '0'
                                  : std::tolower(static_cast<unsigned char>(d)) - 'a' + 10);
  }
  return v;
}

// Whether the Unicode class \p / \P at p[i] (the backslash) holds the line
// feed, advancing `i` past it. Of the classes the engine knows, only the
// categories C and Cc, the script Common and Any hold U+000A.
Nl unicode_class(std::string_view p, std::size_t& i) {
  bool negated = p[i + 1] == 'P';
  const auto arg = escape_argument(p, i, 1);
  // No name at all (the pattern ends after \p) tells nothing; `\p{}` reads
  // as an empty name.
  if (!arg || (arg->empty() && p[i - 1] != '}')) return Nl::Unknown;
  std::string_view name = *arg;
  if (name.starts_with("^")) {
    negated = !negated;
    name.remove_prefix(1);
  }
  const bool has = name == "C" || name == "Cc" || name == "Common" || name == "Any";
  return has != negated ? Nl::Yes : Nl::No;
}

// Whether the escape at p[i] (the backslash) matches a line feed, as a
// single character or a class, advancing `i` past it; `value` receives the
// escape's character when it stands for one. Octal escapes are not read.
Nl escape_nl(std::string_view p, std::size_t& i, std::optional<char32_t>& value) {
  value.reset();
  if (i + 1 >= p.size()) {
    i = p.size();
    return Nl::Unknown;
  }
  const char e = p[i + 1];
  switch (e) {
    case 'd':
    case 'w':
    case 'S':
    case 'b':  // the assertions match no character
    case 'B':
    case 'A':
    case 'z':
      i += 2;
      return Nl::No;
    case 's':
    case 'D':
    case 'W':
    case 'C':
      i += 2;
      return Nl::Yes;
    case 'p':
    case 'P':
      return unicode_class(p, i);
    case 'x':
      value = hex_escape(p, i);
      if (!value) return Nl::Unknown;
      return *value == 0x0A ? Nl::Yes : Nl::No;
    default: {
      i += 2;
      const auto v = escape_value(e);
      if (!v) return Nl::Unknown;
      value = *v;
      return *v == 0x0A ? Nl::Yes : Nl::No;
    }
  }
}

// Whether the bracket expression p[i, end) may match a line feed.
bool class_may_match_newline(std::string_view p, std::size_t i, std::size_t end) {
  std::size_t j = i + 1;
  const bool negated = j < end && p[j] == '^';
  if (negated) ++j;
  const std::size_t stop = end - 1;  // the closing ']'
  Nl has = Nl::No;
  while (j < stop) {
    std::optional<char32_t> lo;
    const char c = p[j];
    if (c == '[' && j + 1 < stop && p[j + 1] == ':') {
      const auto close = p.find(":]", j + 2);
      if (close == std::string_view::npos) return true;
      std::string_view name = p.substr(j + 2, close - j - 2);
      const bool neg = name.starts_with("^");
      if (neg) name.remove_prefix(1);
      const bool in = name == "space" || name == "cntrl" || name == "ascii";
      has = either(has, in != neg ? Nl::Yes : Nl::No);
      j = close + 2;
      continue;
    }
    if (c == '\\') {
      has = either(has, escape_nl(p, j, lo));
    } else {
      lo = decode_char(p, j);
      if (!lo) has = Nl::Unknown;
    }
    // A '-' between two characters makes a range; first or last it is a
    // member.
    if (lo && j + 1 < stop && p[j] == '-') {
      std::size_t k = j + 1;
      std::optional<char32_t> hi;
      if (p[k] == '\\') {
        escape_nl(p, k, hi);
      } else {
        hi = decode_char(p, k);
      }
      if (!hi) return true;
      if (*lo <= 0x0A && 0x0A <= *hi) has = Nl::Yes;
      j = k;
    } else if (lo && *lo == 0x0A) {
      has = Nl::Yes;
    }
  }
  const Nl out = negated ? complement(has) : has;
  return out != Nl::No;
}

}  // namespace

RequiredLiteral required_literal(std::string_view p) {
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
          // A class, an assertion or a character code: ends the run.
          pure = false;
          flush();
          i += 2;
          if (e >= '0' && e <= '7') {
            // An octal code: up to two more digits belong to it.
            for (int k = 0; k < 2 && i < p.size() && p[i] >= '0' && p[i] <= '7'; ++k) ++i;
          } else if ((e == 'x' || e == 'p' || e == 'P') && i < p.size()) {
            if (p[i] == '{') {
              const auto close = p.find('}', i);
              if (close == std::string_view::npos) return {};
              i = close + 1;
            } else {
              i += e == 'x' ? 2 : 1;
            }
          }
        }
        break;
      }
      case '[': {
        const auto end = class_end(p, i);
        if (end == std::string_view::npos) return {};
        pure = false;
        flush();
        i = end;
        break;
      }
      case '(': {
        if (group_sets_case_flag(p, i)) return {};
        const auto end = group_end(p, i);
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
    std::vector<std::size_t> closes(p.size(), std::string_view::npos);
    std::vector<std::size_t> open;
    for (std::size_t i = 0; i < p.size();) {
      const char c = p[i];
      if (c == '\\') {
        if (i + 1 < p.size() && p[i + 1] == 'Q') {
          const auto stop = p.find("\\E", i + 2);
          if (stop == std::string_view::npos) return {};
          i = stop + 2;
        } else {
          i += 2;
        }
      } else if (c == '[') {
        i = class_end(p, i);
        if (i == std::string_view::npos) return {};
      } else if (c == '(') {
        open.push_back(i++);
      } else if (c == ')') {
        if (open.empty()) return {};
        closes[open.back()] = i++;
        open.pop_back();
      } else {
        ++i;
      }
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
  while (i < p.size()) {
    const char c = p[i];
    if (c == '\\') {
      if (i + 1 < p.size() && p[i + 1] == 'Q') return {};
      i += 2;
    } else if (c == '[') {
      i = class_end(p, i);
      if (i == std::string_view::npos) return {};
    } else if (c == '(') {
      i = group_end(p, i);
      if (i == std::string_view::npos) return {};
    } else if (c == '|') {
      branches.push_back(p.substr(start, i - start));
      start = ++i;
    } else {
      ++i;
    }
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
      if (i + 1 < p.size() && p[i + 1] == 'Q') {
        const auto stop = p.find("\\E", i + 2);
        const auto body = p.substr(i + 2, stop == std::string_view::npos ? p.npos : stop - i - 2);
        if (body.find('\n') != std::string_view::npos) return true;
        i = stop == std::string_view::npos ? p.size() : stop + 2;
        continue;
      }
      if (i + 1 < p.size() && p[i + 1] >= '0' && p[i + 1] <= '7') return true;
      std::optional<char32_t> value;
      if (escape_nl(p, i, value) != Nl::No) return true;
    } else if (c == '[') {
      const auto end = class_end(p, i);
      if (end == std::string_view::npos) return true;
      if (class_may_match_newline(p, i, end)) return true;
      i = end;
    } else if (c == '(') {
      saved.push_back(dot_nl);
      if (i + 1 < p.size() && p[i + 1] == '?') {
        // Flags: (?flags) for the rest of the group, (?flags:...) for its own.
        std::size_t j = i + 2;
        bool on = true;
        bool s = dot_nl;
        for (; j < p.size() && p[j] != ':' && p[j] != ')'; ++j) {
          if (p[j] == '-') {
            on = false;
          } else if (p[j] == 's') {
            s = on;
          } else if (!std::isalpha(static_cast<unsigned char>(p[j]))) {
            break;
          }
        }
        if (j < p.size() && p[j] == ')') {
          saved.pop_back();
          dot_nl = s;
          i = j + 1;
        } else if (j < p.size() && p[j] == ':') {
          dot_nl = s;
          i = j + 1;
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

std::optional<std::size_t> octal_escape(std::string_view p) {
  std::size_t i = 0;
  while (i + 1 < p.size()) {
    if (p[i] != '\\') {
      ++i;
      continue;
    }
    const char e = p[i + 1];
    if (e == 'Q') {
      const auto stop = p.find("\\E", i + 2);
      if (stop == std::string_view::npos) return std::nullopt;
      i = stop + 2;
      continue;
    }
    if (e == '0' ||
        (e >= '1' && e <= '7' && i + 2 < p.size() && p[i + 2] >= '0' && p[i + 2] <= '7')) {
      return i;
    }
    i += 2;
  }
  return std::nullopt;
}

bool has_any_byte(std::string_view p) {
  std::size_t i = 0;
  while (i + 1 < p.size()) {
    if (p[i] != '\\') {
      ++i;
      continue;
    }
    const char e = p[i + 1];
    if (e == 'C') return true;
    if (e == 'Q') {
      const auto stop = p.find("\\E", i + 2);
      if (stop == std::string_view::npos) return false;
      i = stop + 2;
      continue;
    }
    i += 2;
  }
  return false;
}

bool has_text_anchors(std::string_view p) {
  std::size_t i = 0;
  while (i < p.size()) {
    const char c = p[i];
    if (c == '\\') {
      if (i + 1 >= p.size()) return false;
      const char e = p[i + 1];
      if (e == 'A' || e == 'z') return true;
      if (e == 'Q') {
        const auto stop = p.find("\\E", i + 2);
        if (stop == std::string_view::npos) return false;
        i = stop + 2;
        continue;
      }
      i += 2;
    } else if (c == '[') {
      const auto end = class_end(p, i);
      if (end == std::string_view::npos) return false;
      i = end;
    } else if (c == '(' && i + 1 < p.size() && p[i + 1] == '?') {
      bool negative = false;
      std::size_t j = i + 2;
      for (; j < p.size() && p[j] != ':' && p[j] != ')'; ++j) {
        if (p[j] == '-') negative = true;
        if (p[j] == 'm' && negative) return true;
        if (!std::isalpha(static_cast<unsigned char>(p[j])) && p[j] != '-') break;
      }
      i = j;
    } else {
      ++i;
    }
  }
  return false;
}

}  // namespace corvane::grep
