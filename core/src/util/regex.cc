#include "util/regex.h"

#include <re2/re2.h>

#include <utility>

#include "regex_complements.h"
#include "util/pattern_syntax.h"
#include "util/regex_classes.h"

namespace corvane::util {
namespace {

using Kind = PatternToken::Kind;

// One member (a character or an escape) appended to `body`. The bracket's
// own punctuation is escaped, so that no member turns into a range, a
// negation, a [:name:] or the closing bracket when its neighbours change (an
// expansion of a class escape ending in a single character before a '-').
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
// fails in RE2. A class is a union of its members, negated or not, so each
// class escape becomes members that hold exactly its characters: \W and \S
// their complements as explicit ranges (RE2 cannot complement a union of
// Unicode groups inside brackets), each written once per class.
void rewrite_class(PatternReader& r, const PatternToken& cls, std::string& out) {
  const std::string_view p = r.pattern();
  bool negated = false;
  std::size_t i = r.class_body(cls.begin, negated);
  out += negated ? "[^" : "[";
  bool not_word = false;
  bool not_space = false;
  for (bool first = true;; first = false) {
    const PatternToken t = r.next_in_class(i, first);
    if (t.kind == Kind::ClassEnd) break;
    i = t.end;
    if (t.kind == Kind::Posix) {
      out.append(p.substr(t.begin, t.end - t.begin));
      continue;
    }
    if (t.kind == Kind::Escape && t.end - t.begin >= 2) {
      switch (t.letter) {
        case 'p':
        case 'P':  // a Unicode group
          out.append(p.substr(t.begin, t.end - t.begin));
          continue;
        case 'd':
          out += DIGIT_MEMBERS;
          continue;
        case 'D':
          out += "\\P{Nd}";
          continue;
        case 'w':
          out += WORD_MEMBERS;
          continue;
        case 's':
          out += SPACE_MEMBERS;
          continue;
        case 'W':
          if (!std::exchange(not_word, true)) out += NOT_WORD_MEMBERS;
          continue;
        case 'S':
          if (!std::exchange(not_space, true)) out += NOT_SPACE_MEMBERS;
          continue;
        default:
          break;
      }
    }
    append_member(out, p, t);
    if (const auto hi = r.range_end(i)) {
      out.push_back('-');
      append_member(out, p, *hi);
      i = hi->end;
    }
  }
  out += "]";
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
          out += WORD_MEMBERS;
          out += "]";
          break;
        case 'W':
          out += "[^";
          out += WORD_MEMBERS;
          out += "]";
          break;
        case 's':
          out += "[";
          out += SPACE_MEMBERS;
          out += "]";
          break;
        case 'S':
          out += "[^";
          out += SPACE_MEMBERS;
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
