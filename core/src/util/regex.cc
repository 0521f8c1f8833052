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

// Byte length of the bracket expression starting at `start` ('['), or 0 when
// it does not close. Handles a leading ']' or '^]', escapes and [:name:].
std::size_t class_length(std::string_view p, std::size_t start) {
  std::size_t i = start + 1;
  if (i < p.size() && p[i] == '^') ++i;
  if (i < p.size() && p[i] == ']') ++i;
  while (i < p.size()) {
    const char c = p[i];
    if (c == '\\') {
      i += 2;
    } else if (c == '[' && i + 1 < p.size() && p[i + 1] == ':') {
      const auto end = p.find(":]", i + 2);
      i = end == std::string_view::npos ? i + 1 : end + 2;
    } else if (c == ']') {
      return i + 1 - start;
    } else {
      ++i;
    }
  }
  return 0;
}

// Rewrites the inside of one bracket expression. A non-negated class that
// holds \W or \S becomes an alternation, since a complement cannot be a
// member of a bracket expression; in a negated class they stay as RE2 reads
// them (ASCII).
std::string rewrite_class(std::string_view cls) {
  const bool negated = cls.size() > 1 && cls[1] == '^';
  std::string body;
  std::string complements;  // alternatives for \W and \S
  std::size_t i = negated ? 2 : 1;
  const std::size_t end = cls.size() - 1;  // the closing ']'
  if (i < end && cls[i] == ']') {
    body += "\\]";
    ++i;
  }
  while (i < end) {
    const char c = cls[i];
    if (c == '\\' && i + 1 < end) {
      const char e = cls[i + 1];
      switch (e) {
        case 'd':
          body += "\\p{Nd}";
          break;
        case 'D':
          body += "\\P{Nd}";
          break;
        case 'w':
          body += WORD_BODY;
          break;
        case 's':
          body += SPACE_BODY;
          break;
        case 'W':
        case 'S':
          if (negated) {
            body += cls.substr(i, 2);
          } else {
            complements += "|[^";
            complements += e == 'W' ? WORD_BODY : SPACE_BODY;
            complements += "]";
          }
          break;
        default:
          body += cls.substr(i, 2);
      }
      i += 2;
      // After a class escape a '-' is a plain member; after our expansion,
      // which may end in a single character, it would start a range.
      if (i < end && cls[i] == '-' && (e == 'd' || e == 'D' || e == 'w' || e == 's')) {
        body += "\\-";
        ++i;
      }
    } else if (c == '[' && i + 1 < end && cls[i + 1] == ':') {
      const auto close = cls.find(":]", i + 2);
      const std::size_t stop = close == std::string_view::npos ? i + 1 : close + 2;
      body += cls.substr(i, stop - i);
      i = stop;
    } else {
      body.push_back(c);
      ++i;
    }
  }
  std::string out;
  if (complements.empty()) {
    out = negated ? "[^" : "[";
    out += body;
    out += "]";
    return out;
  }
  out = "(?:";
  if (!body.empty()) {
    out += "[" + body + "]";
  } else {
    complements.erase(0, 1);  // drop the leading '|'
  }
  out += complements;
  out += ")";
  return out;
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
      const std::size_t len = class_length(p, i);
      if (len == 0) {  // unclosed: let RE2 report it
        out.append(p.substr(i));
        break;
      }
      out += rewrite_class(p.substr(i, len));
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
