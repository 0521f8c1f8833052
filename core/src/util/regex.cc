#include "util/regex.h"

#include <re2/re2.h>

#include "util/pattern_syntax.h"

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

using Kind = PatternToken::Kind;

// One member (a character or an escape) appended to `body`. The bracket's
// own punctuation is escaped, so that no member turns into a range, a
// negation, a [:name:] or the closing bracket when its neighbours change (a
// \W moved out of the brackets, an expansion ending in a single character
// before a '-').
void append_member(std::string& body, std::string_view p, const PatternToken& t) {
  if (t.kind == Kind::Char && t.end - t.begin == 1) {
    const char c = p[t.begin];
    if (c == '-' || c == '^' || c == '[' || c == ']') body.push_back('\\');
  }
  body.append(p.substr(t.begin, t.end - t.begin));
}

// Rewrites the bracket expression `cls` (a closed Class token) into `out`.
// Members are read the way RE2 reads them: a [:name:], a class escape, a
// Unicode group, or a character that a following '-' not before the
// closing ']' makes the start of a range; a leading ']' is a member. The
// end of a range is copied as written, so a class escape there fails as it
// fails in RE2. A non-negated class that holds \W or \S becomes an
// alternation, since a complement cannot be a member of a bracket
// expression; in a negated class they stay as RE2 reads them (ASCII).
void rewrite_class(PatternReader& r, const PatternToken& cls, std::string& out) {
  const std::string_view p = r.pattern();
  bool negated = false;
  std::size_t i = r.class_body(cls.begin, negated);
  std::string body;
  std::string complements;  // alternatives for \W and \S
  for (bool first = true;; first = false) {
    const PatternToken t = r.next_in_class(i, first);
    if (t.kind == Kind::ClassEnd) break;
    i = t.end;
    if (t.kind == Kind::Posix) {
      body.append(p.substr(t.begin, t.end - t.begin));
      continue;
    }
    if (t.kind == Kind::Escape && t.end - t.begin >= 2) {
      const char e = t.letter;
      if (e == 'p' || e == 'P') {  // a Unicode group
        body.append(p.substr(t.begin, t.end - t.begin));
        continue;
      }
      if (e == 'd' || e == 'D' || e == 'w' || e == 's') {
        body += e == 'd' ? "\\p{Nd}" : e == 'D' ? "\\P{Nd}" : e == 'w' ? WORD_BODY : SPACE_BODY;
        continue;
      }
      if (e == 'W' || e == 'S') {
        if (negated) {
          body.append(p.substr(t.begin, 2));
        } else {
          complements += "|[^";
          complements += e == 'W' ? WORD_BODY : SPACE_BODY;
          complements += "]";
        }
        continue;
      }
    }
    append_member(body, p, t);
    if (const auto hi = r.range_end(i)) {
      body.push_back('-');
      append_member(body, p, *hi);
      i = hi->end;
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
}

}  // namespace

std::string unicode_classes(std::string_view p) {
  std::string out;
  out.reserve(p.size() + 16);
  PatternReader r(p);
  std::size_t i = 0;
  while (i < p.size()) {
    const PatternToken t = r.next(i);
    if (t.kind == Kind::Class) {
      if (!t.closed) {  // unclosed: let RE2 report it
        out.append(p.substr(i));
        break;
      }
      rewrite_class(r, t, out);
      i = t.end;
      continue;
    }
    if (t.kind == Kind::Escape && t.end - t.begin >= 2) {
      // An escape other than a class is copied whole, argument and all:
      // stepping past its letter only would read an unclosed \x{ or \p{
      // again at every brace that follows, in time quadratic in the pattern.
      i = t.end;
      switch (t.letter) {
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
          out.append(p.substr(t.begin, t.end - t.begin));
      }
      continue;
    }
    out.append(p.substr(t.begin, t.end - t.begin));
    i = t.end;
  }
  return out;
}

namespace {

// Compiles `body` (the rewrite of `pattern`, or `pattern` itself for a
// literal) with `flags`.
std::expected<std::unique_ptr<re2::RE2>, std::string> compile_text(std::string_view pattern,
                                                                   std::string_view body,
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
  std::string text;
  if (flags.multi_line && !flags.literal) {
    text.reserve(body.size() + 4);
    text = "(?m)";
  }
  text.append(body);
  auto re = std::make_unique<RE2>(text, opt);
  if (!re->ok()) {
    // RE2 quotes the failing part of what it was given; when that was our
    // rewrite or our flag prefix, the caller would read text they never
    // wrote. The pattern as given names the fault in the caller's own
    // terms, unless only the rewrite fails (a Unicode class past the
    // memory budget).
    if (text != pattern) {
      const RE2 plain(re2::StringPiece(pattern.data(), pattern.size()), opt);
      if (!plain.ok()) return std::unexpected(plain.error());
    }
    return std::unexpected(re->error());
  }
  return re;
}

}  // namespace

RegexSource::RegexSource(std::string_view pattern)
    : pattern_(pattern), rewritten_(unicode_classes(pattern)) {}

std::expected<std::unique_ptr<re2::RE2>, std::string> RegexSource::compile(
    const RegexFlags& flags) const {
  return compile_text(pattern_, flags.literal ? pattern_ : std::string_view(rewritten_), flags);
}

std::expected<std::unique_ptr<re2::RE2>, std::string> compile_regex(std::string_view pattern,
                                                                    const RegexFlags& flags) {
  if (flags.literal) return compile_text(pattern, pattern, flags);  // nothing to rewrite
  return RegexSource(pattern).compile(flags);
}

}  // namespace corvane::util
