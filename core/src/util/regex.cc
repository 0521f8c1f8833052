#include "util/regex.h"

#include <re2/re2.h>

namespace corvane::util {
namespace {

// Members of the Unicode classes, written to be valid both inside a bracket
// expression and as the body of one.
// Alphabetic is L, Nl and Other_Alphabetic; the members of Other_Alphabetic
// outside \p{M} are the circled and squared letters.
constexpr std::string_view WORD_BODY =
    "\\p{L}\\p{Nl}\\p{M}\\p{Nd}\\p{Pc}\\x{200C}\\x{200D}\\x{24B6}-\\x{24E9}\\x{1F130}-\\x{1F149}"
    "\\x{1F150}-\\x{1F169}\\x{1F170}-\\x{1F189}";
constexpr std::string_view SPACE_BODY =
    "\\t\\n\\x0B\\f\\r \\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}"
    "\\x{202F}\\x{205F}\\x{3000}";

// Length of the escape at `i` (a backslash): \x{..}, \p{..} and \P{..} up
// to their brace, \pN and \PN with their letter, anything else two bytes.
// Octal and two-digit hex escapes leave their digits to be read as members
// of their own, which changes nothing: digits are copied as they are.
std::size_t escape_length(std::string_view p, std::size_t i) {
  if (i + 1 >= p.size()) return p.size() - i;
  const char e = p[i + 1];
  if ((e == 'x' || e == 'p' || e == 'P') && i + 2 < p.size() && p[i + 2] == '{') {
    const auto close = p.find('}', i + 3);
    return close == std::string_view::npos ? p.size() - i : close + 1 - i;
  }
  if ((e == 'p' || e == 'P') && i + 2 < p.size()) return 3;
  return 2;
}

// One member character at `i` (a byte or an escape) appended to `body`; its
// length. The bracket's own punctuation is escaped, so that no member turns
// into a range, a negation, a [:name:] or the closing bracket when its
// neighbours change (a \W moved out of the brackets, an expansion ending in
// a single character before a '-').
std::size_t append_member(std::string& body, std::string_view p, std::size_t i) {
  const std::size_t n = p[i] == '\\' ? escape_length(p, i) : 1;
  if (n == 1 && (p[i] == '-' || p[i] == '^' || p[i] == '[' || p[i] == ']')) body.push_back('\\');
  body.append(p.substr(i, n));
  return n;
}

// Rewrites the bracket expression that starts at `start` ('[') into `out`
// and returns its byte length, or 0 (`out` untouched) when it does not
// close. Members are read the way RE2 reads them: a [:name:] (its closing
// ":]" sought anywhere further on), a class escape, a Unicode group, or a
// character that a following '-' not before the closing ']' makes the start
// of a range; a leading ']' is a member. The end of a range is copied as
// written, so a class escape there fails as it fails in RE2. A non-negated
// class that holds \W or \S becomes an alternation, since a complement
// cannot be a member of a bracket expression; in a negated class they stay
// as RE2 reads them (ASCII).
std::size_t rewrite_class(std::string_view p, std::size_t start, std::string& out) {
  std::size_t i = start + 1;
  const bool negated = i < p.size() && p[i] == '^';
  if (negated) ++i;
  std::string body;
  std::string complements;  // alternatives for \W and \S
  bool first = true;
  for (;; first = false) {
    if (i >= p.size()) return 0;
    const char c = p[i];
    if (c == ']' && !first) break;
    if (c == '[' && i + 1 < p.size() && p[i + 1] == ':') {
      if (const auto close = p.find(":]", i + 2); close != std::string_view::npos) {
        body.append(p.substr(i, close + 2 - i));
        i = close + 2;
        continue;
      }
    }
    if (c == '\\' && i + 1 < p.size()) {
      const char e = p[i + 1];
      if (e == 'p' || e == 'P') {  // a Unicode group
        const std::size_t n = escape_length(p, i);
        body.append(p.substr(i, n));
        i += n;
        continue;
      }
      if (e == 'd' || e == 'D' || e == 'w' || e == 's') {
        body += e == 'd' ? "\\p{Nd}" : e == 'D' ? "\\P{Nd}" : e == 'w' ? WORD_BODY : SPACE_BODY;
        i += 2;
        continue;
      }
      if (e == 'W' || e == 'S') {
        if (negated) {
          body.append(p.substr(i, 2));
        } else {
          complements += "|[^";
          complements += e == 'W' ? WORD_BODY : SPACE_BODY;
          complements += "]";
        }
        i += 2;
        continue;
      }
    }
    i += append_member(body, p, i);
    if (i + 1 < p.size() && p[i] == '-' && p[i + 1] != ']') {
      body.push_back('-');
      i += 1 + append_member(body, p, i + 1);
    }
  }
  if (complements.empty()) {
    out += negated ? "[^" : "[";
    out += body;
    out += "]";
  } else {
    out += "(?:";
    if (!body.empty()) {
      out += "[" + body + "]";
    } else {
      complements.erase(0, 1);  // drop the leading '|'
    }
    out += complements;
    out += ")";
  }
  return i + 1 - start;
}

}  // namespace

std::string unicode_classes(std::string_view p) {
  std::string out;
  out.reserve(p.size() + 16);
  std::size_t i = 0;
  while (i < p.size()) {
    const char c = p[i];
    if (c == '\\' && i + 1 < p.size()) {
      const char e = p[i + 1];
      if (e == 'Q') {
        const auto stop = p.find("\\E", i + 2);
        const std::size_t end = stop == std::string_view::npos ? p.size() : stop + 2;
        out.append(p.substr(i, end - i));
        i = end;
        continue;
      }
      switch (e) {
        case 'd':
          out += "\\p{Nd}";
          break;
        case 'D':
          out += "\\P{Nd}";
          break;
        case 'w':
          out += "[";
          out += WORD_BODY;
          out += "]";
          break;
        case 'W':
          out += "[^";
          out += WORD_BODY;
          out += "]";
          break;
        case 's':
          out += "[";
          out += SPACE_BODY;
          out += "]";
          break;
        case 'S':
          out += "[^";
          out += SPACE_BODY;
          out += "]";
          break;
        default:
          out.append(p.substr(i, 2));
      }
      i += 2;
    } else if (c == '[') {
      const std::size_t len = rewrite_class(p, i, out);
      if (len == 0) {  // unclosed: let RE2 report it
        out.append(p.substr(i));
        break;
      }
      i += len;
    } else {
      out.push_back(c);
      ++i;
    }
  }
  return out;
}

std::expected<std::unique_ptr<re2::RE2>, std::string> compile_regex(std::string_view pattern,
                                                                    const RegexFlags& flags) {
  RE2::Options opt;
  opt.set_encoding(RE2::Options::EncodingUTF8);
  opt.set_log_errors(false);
  opt.set_max_mem(REGEX_MAX_MEM);
  opt.set_case_sensitive(!flags.case_insensitive);
  opt.set_dot_nl(flags.dot_nl);
  opt.set_never_nl(flags.never_nl);
  opt.set_literal(flags.literal);
  opt.set_longest_match(flags.longest_match);
  const std::string text = flags.literal ? std::string(pattern) : unicode_classes(pattern);
  auto re = std::make_unique<RE2>(text, opt);
  if (!re->ok()) {
    // RE2 quotes the failing part of what it was given; when that was our
    // rewrite, the caller would read classes it never wrote. The pattern as
    // given names the fault in the caller's own terms, unless only the
    // rewrite fails (a Unicode class past the memory budget).
    if (text != pattern) {
      const RE2 plain(re2::StringPiece(pattern.data(), pattern.size()), opt);
      if (!plain.ok()) return std::unexpected(plain.error());
    }
    return std::unexpected(re->error());
  }
  return re;
}

}  // namespace corvane::util
