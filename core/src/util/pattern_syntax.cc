/*
 * Cuts a pattern into tokens from a position the caller gives; each token carries its end, where
 * reading goes on. A backslash leads to an escape or a quote, a '[' to a walk over the class
 * members with the functions callers also use to read a class, and anything else to a single
 * character. The search for a group's end steps over these tokens and counts parentheses. The one
 * state that changes between calls is a lookup table for ":]".
 */
#include "util/pattern_syntax.h"

#include <algorithm>

#include "util/ascii.h"

namespace corvane::util {
namespace {

constexpr std::size_t NPOS = std::string_view::npos;

// Length of the UTF-8 sequence at p[i]: its lead byte's length when the
// whole sequence is there, else 1 (a stray byte stands alone, so no
// operator after it is ever taken into a character).
std::size_t char_length(std::string_view p, std::size_t i) {
  const auto b = static_cast<unsigned char>(p[i]);
  const std::size_t len = b < 0x80           ? 1
                          : (b >> 5) == 0x6  ? 2
                          : (b >> 4) == 0xE  ? 3
                          : (b >> 3) == 0x1E ? 4
                                             : 1;
  if (len == 1 || i + len > p.size()) return 1;
  for (std::size_t k = 1; k < len; ++k) {
    if ((static_cast<unsigned char>(p[i + k]) & 0xC0) != 0x80) return 1;
  }
  return len;
}

PatternToken char_token(std::string_view p, std::size_t i) {
  PatternToken t;
  t.begin = i;
  t.end = i + char_length(p, i);
  return t;
}

}  // namespace

bool GroupFlags::clears(char flag) const {
  const auto minus = run.find('-');
  return minus != std::string_view::npos && run.find(flag, minus) != std::string_view::npos;
}

// Later settings win: for 'i', the run "i-s" gives true, "s-i" gives false, and "s" returns
// current unchanged.
bool GroupFlags::apply(char flag, bool current) const {
  bool on = true;
  for (const char c : run) {
    if (c == '-') {
      on = false;
    } else if (c == flag) {
      current = on;
    }
  }
  return current;
}

PatternToken PatternReader::escape(std::size_t i) const {
  const std::size_t n = p_.size();
  PatternToken t;
  t.kind = PatternToken::Kind::Escape;
  t.begin = i;
  if (i + 1 >= n) {
    t.end = n;
    return t;
  }
  const char e = p_[i + 1];
  t.letter = e;
  t.end = i + 2;
  if ((e == 'x' || e == 'p' || e == 'P') && i + 2 < n && p_[i + 2] == '{') {
    t.braced = true;
    const auto close = p_.find('}', i + 3);
    if (close == NPOS) {
      t.closed = false;
      t.text = p_.substr(i + 3);
      t.end = n;
    } else {
      t.text = p_.substr(i + 3, close - i - 3);
      t.end = close + 1;
    }
  } else if (e == 'x') {
    // t.end already stands past the x, so the bound i + 4 allows two digits: "\x414" takes 41 and
    // leaves the last 4 as a character.
    while (t.end < n && t.end < i + 4 && is_ascii_hex(static_cast<unsigned char>(p_[t.end]))) {
      ++t.end;
    }
    t.text = p_.substr(i + 2, t.end - i - 2);
  } else if (e == 'p' || e == 'P') {
    t.end = std::min(i + 3, n);
    t.text = p_.substr(i + 2, t.end - i - 2);
  } else if (e == '0' || (is_ascii_octal(static_cast<unsigned char>(e)) && i + 2 < n &&
                          is_ascii_octal(static_cast<unsigned char>(p_[i + 2])))) {
    // The letter itself was the first digit, so the same bound allows two more: "\1234" takes 123
    // and leaves the 4.
    while (t.end < n && t.end < i + 4 && is_ascii_octal(static_cast<unsigned char>(p_[t.end]))) {
      ++t.end;
    }
  }
  return t;
}

std::size_t PatternReader::posix_close(std::size_t from) {
  const std::size_t n = p_.size();
  if (from + 1 >= n) return NPOS;
  if (posix_close_.empty()) {
    posix_close_.assign(n + 1, NPOS);
    // Filled from the back, so each entry can take its answer from the one after it. It starts at
    // n - 2 because ":]" needs two bytes; the last two entries stay NPOS. In "[[:a:]]" entry 3
    // holds 4.
    for (std::size_t k = n - 1; k-- > 0;) {
      posix_close_[k] = p_[k] == ':' && p_[k + 1] == ']' ? k : posix_close_[k + 1];
    }
  }
  return posix_close_[from];
}

std::size_t PatternReader::class_body(std::size_t open, bool& negated) const {
  std::size_t j = open + 1;
  negated = j < p_.size() && p_[j] == '^';
  return negated ? j + 1 : j;
}

PatternToken PatternReader::next_in_class(std::size_t i, bool first) {
  const std::size_t n = p_.size();
  const char c = p_[i];
  if (c == ']' && !first) {
    PatternToken t;
    t.kind = PatternToken::Kind::ClassEnd;
    t.begin = i;
    t.end = i + 1;
    return t;
  }
  if (c == '[' && i + 1 < n && p_[i + 1] == ':') {
    // The search starts after the "[:", so that colon cannot also be the closing one. With no ":]"
    // ahead, the '[' falls through to a plain character.
    if (const auto close = posix_close(i + 2); close != NPOS) {
      PatternToken t;
      t.kind = PatternToken::Kind::Posix;
      t.begin = i;
      t.end = close + 2;
      t.text = p_.substr(i + 2, close - i - 2);
      return t;
    }
  }
  if (c == '\\') return escape(i);
  return char_token(p_, i);
}

bool PatternReader::starts_range(const PatternToken& t) {
  if (t.kind == PatternToken::Kind::Char) return true;
  if (t.kind != PatternToken::Kind::Escape) return false;
  switch (t.letter) {
    case 'd':
    case 'D':
    case 'w':
    case 'W':
    case 's':
    case 'S':
    case 'p':
    case 'P':
      return false;
    default:
      return true;
  }
}

std::optional<PatternToken> PatternReader::range_end(std::size_t i) const {
  if (i + 1 >= p_.size() || p_[i] != '-' || p_[i + 1] == ']') return std::nullopt;
  return p_[i + 1] == '\\' ? escape(i + 1) : char_token(p_, i + 1);
}

PatternToken PatternReader::next(std::size_t i) {
  const std::size_t n = p_.size();
  const char c = p_[i];
  if (c == '\\') {
    if (i + 1 < n && p_[i + 1] == 'Q') {
      PatternToken t;
      t.kind = PatternToken::Kind::Quote;
      t.begin = i;
      t.letter = 'Q';
      const auto stop = p_.find("\\E", i + 2);
      t.closed = stop != NPOS;
      t.end = t.closed ? stop + 2 : n;
      t.text = p_.substr(i + 2, (t.closed ? stop : n) - i - 2);
      return t;
    }
    return escape(i);
  }
  if (c != '[') return char_token(p_, i);
  PatternToken t;
  t.kind = PatternToken::Kind::Class;
  t.begin = i;
  bool negated = false;
  std::size_t j = class_body(i, negated);
  for (bool first = true; j < n; first = false) {
    const PatternToken m = next_in_class(j, first);
    j = m.end;
    if (m.kind == PatternToken::Kind::ClassEnd) {
      t.end = j;
      return t;
    }
    if (starts_range(m)) {
      // The range's end is consumed here so that a '[' there is not taken for the start of a
      // [:name:]: in "[!-[:a:]" the final ']' closes the class.
      if (const auto hi = range_end(j)) j = hi->end;
    }
  }
  t.closed = false;
  t.end = n;
  return t;
}

GroupFlags PatternReader::group_flags(std::size_t open) const {
  GroupFlags g;
  // Skips the "(?", clamped for a pattern that ends early. "(?i-s:a)" gives run "i-s", end 5 and
  // stop ':', while "(?P<n>a)" gives run "P" and stop '<', so a run alone does not prove a flag
  // group.
  std::size_t j = std::min(open + 2, p_.size());
  const std::size_t from = j;
  while (j < p_.size() && (is_ascii_alpha(static_cast<unsigned char>(p_[j])) || p_[j] == '-')) ++j;
  g.run = p_.substr(from, j - from);
  g.end = j;
  g.stop = j < p_.size() ? p_[j] : '\0';
  return g;
}

// Needs a '(' at open: depth starts at 0 and is unsigned, so a ')' read first would wrap it. In
// "(a[)]b)" the class is one token, its ')' is not counted, and the result is 7.
std::size_t PatternReader::group_end(std::size_t open) {
  std::size_t depth = 0;
  std::size_t j = open;
  while (j < p_.size()) {
    const PatternToken t = next(j);
    j = t.end;
    if (!t.closed && t.kind != PatternToken::Kind::Escape) return NPOS;
    if (t.kind != PatternToken::Kind::Char) continue;
    if (p_[t.begin] == '(') {
      ++depth;
    } else if (p_[t.begin] == ')' && --depth == 0) {
      return j;
    }
  }
  return NPOS;
}

}  // namespace corvane::util
