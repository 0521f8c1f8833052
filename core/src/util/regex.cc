#include "util/regex.h"

#include <re2/re2.h>

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "regex_complements.h"
#include "util/ascii.h"
#include "util/numbers.h"
#include "util/pattern_syntax.h"
#include "util/regex_classes.h"
#include "util/utf8.h"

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

constexpr char32_t MAX_RUNE = 0x10FFFF;

// The one character a class member stands for, read as RE2 reads it: a
// character, a C escape, an escaped punctuation character, \x41, \x{..} or
// an octal code. Nothing for a member that stands for a set (a class
// escape, a [:name:]) or one RE2 refuses.
std::optional<char32_t> member_value(std::string_view p, const PatternToken& t) {
  if (t.kind == Kind::Char) {
    const DecodedChar d = decode_utf8(p, t.begin);
    if (!d.valid || d.len != t.end - t.begin) return std::nullopt;
    return d.cp;
  }
  if (t.kind != Kind::Escape || t.end - t.begin < 2) return std::nullopt;
  const auto e = static_cast<unsigned char>(t.letter);
  switch (e) {
    case 'n':
      return U'\n';
    case 'r':
      return U'\r';
    case 't':
      return U'\t';
    case 'a':
      return U'\a';
    case 'f':
      return U'\f';
    case 'v':
      return U'\v';
    case 'x': {
      // Braces take any number of digits, leading zeros included, as long
      // as the value is a code point.
      if (!t.closed || t.text.empty() || (!t.braced && t.text.size() != 2)) return std::nullopt;
      const auto v = parse_unsigned<std::uint32_t>(t.text, 16);
      if (!v || *v > MAX_RUNE) return std::nullopt;
      return static_cast<char32_t>(*v);
    }
    default:
      break;
  }
  if (is_ascii_octal(e) && (e == '0' || t.end - t.begin > 2)) {
    char32_t v = 0;
    for (std::size_t k = t.begin + 1; k < t.end; ++k) v = v * 8 + (p[k] - '0');
    return v;
  }
  if (e < 0x80 && !is_ascii_alnum(e)) return e;
  return std::nullopt;
}

// A class of one ASCII letter in both cases: the letter in upper case, and
// whether the class holds the line feed too (which RE2 drops from classes
// when no match may hold one).
struct LetterPair {
  char upper;
  bool newline;
};

// When the bracket expression `cls` holds exactly one ASCII letter in both
// cases, line feed aside, that letter. RE2 reads such a class as the letter
// with case folding, which is exact alone; but merged with the other
// branches of an alternation into one class (as in "[kK]|x") the folding
// takes in the Kelvin sign or the long s. A class with a member that stands
// for a set is never one: every such set is larger, and a negated class
// would have to spell out nearly every other character beside it.
std::optional<LetterPair> letter_pair(PatternReader& r, const PatternToken& cls) {
  const std::string_view p = r.pattern();
  bool negated = false;
  std::size_t i = r.class_body(cls.begin, negated);
  std::vector<std::pair<char32_t, char32_t>> ranges;
  for (bool first = true;; first = false) {
    const PatternToken t = r.next_in_class(i, first);
    if (t.kind == Kind::ClassEnd) break;
    i = t.end;
    const auto lo = member_value(p, t);
    if (!lo) return std::nullopt;
    char32_t hi = *lo;
    if (const auto end = r.range_end(i)) {
      const auto v = member_value(p, *end);
      if (!v || *v < *lo) return std::nullopt;
      hi = *v;
      i = end->end;
    }
    ranges.emplace_back(*lo, hi);
  }
  std::sort(ranges.begin(), ranges.end());
  // The characters of the class in order, line feed aside; three are enough
  // to tell.
  std::vector<char32_t> held;
  bool newline = false;
  auto add = [&](char32_t lo, char32_t hi) {
    for (char32_t c = lo; c <= hi && held.size() < 3; ++c) {
      if (c == U'\n') {
        newline = true;
      } else {
        held.push_back(c);
      }
    }
  };
  char32_t next = 0;  // the first character no range seen so far covers
  for (const auto& [lo, hi] : ranges) {
    if (negated) {
      if (lo > next) add(next, lo - 1);
    } else if (hi >= next) {
      add(std::max(lo, next), hi);
    }
    next = std::max<char32_t>(next, hi + 1);
    if (held.size() > 2) return std::nullopt;
  }
  if (negated && next <= MAX_RUNE) add(next, MAX_RUNE);
  if (held.size() != 2 || held[0] < U'A' || held[0] > U'Z' || held[1] != held[0] + (U'a' - U'A')) {
    return std::nullopt;
  }
  return LetterPair{static_cast<char>(held[0]), newline};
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
  // One letter in both cases: an alternation of the two letters, which RE2
  // merges into a class of exactly those (the line feed too when the class
  // holds it, which RE2 then drops as it would from the class).
  if (const auto pair = letter_pair(r, cls)) {
    out += "(?:";
    out.push_back(pair->upper);
    out.push_back('|');
    out.push_back(ascii_lower(static_cast<unsigned char>(pair->upper)));
    if (pair->newline) out += "|\\n";
    out += ")";
    return;
  }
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

namespace {

// The last pattern compiled through cached_regex on this thread.
struct CachedRegex {
  std::string pattern;
  std::shared_ptr<const re2::RE2> regex;
};
thread_local CachedRegex CACHED_RE;

}  // namespace

std::expected<std::shared_ptr<const re2::RE2>, std::string> cached_regex(std::string_view pattern) {
  if (CACHED_RE.regex && CACHED_RE.pattern == pattern) return CACHED_RE.regex;
  auto compiled = compile_regex(pattern);
  if (!compiled) return std::unexpected(std::move(compiled.error()));
  std::shared_ptr<const re2::RE2> regex = std::move(*compiled);
  CACHED_RE.pattern.assign(pattern);
  CACHED_RE.regex = regex;
  return regex;
}

const re2::RE2* cached_regex_entry() { return CACHED_RE.regex.get(); }

}  // namespace corvane::util
