#include "grep/pattern_pieces.h"

#include <re2/re2.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "util/ascii.h"
#include "util/regex.h"

namespace corvane::grep {
namespace {

using Kind = util::PatternToken::Kind;

// Printable ASCII that is neither a letter, a digit nor a space: an escape
// of it stands for the character itself.
bool is_punct(unsigned char c) { return c > ' ' && c < 0x7F && !util::is_ascii_alnum(c); }

// Whether the escape `t` stands for a class of characters (\d, \w, \s,
// their negations, \p, \P), some of them outside ASCII.
bool class_escape(const util::PatternToken& t) { return !util::PatternReader::starts_range(t); }

// The character a control escape (\n, \t, ...) stands for, or 0.
char control_char(char letter) {
  switch (letter) {
    case 'n':
      return '\n';
    case 't':
      return '\t';
    case 'r':
      return '\r';
    case 'f':
      return '\f';
    case 'v':
      return '\v';
    case 'a':
      return '\a';
    default:
      return 0;
  }
}

// One character outside ASCII: ignoring case, it may be one of the two that
// fold to k or s.
Piece outside(PieceFlags f, bool escaped, std::size_t end) {
  Piece p;
  p.kind = Piece::Kind::Outside;
  if (f.ci) {
    for (const char l : {'k', 'K', 's', 'S'}) p.ascii.set(static_cast<unsigned char>(l));
  }
  p.non_ascii = true;
  p.escaped = escaped;
  p.end = end;
  return p;
}

}  // namespace

std::optional<AsciiSet> ascii_part(std::string_view item, PieceFlags f) {
  util::RegexFlags rf;
  rf.case_insensitive = f.ci;
  rf.dot_nl = f.dot_nl;
  auto re = util::compile_regex(item, rf);
  if (!re) return std::nullopt;
  AsciiSet a;
  for (unsigned c = 0; c < 128; ++c) {
    const char ch = static_cast<char>(c);
    if (RE2::FullMatch(re2::StringPiece(&ch, 1), **re)) a.set(c);
  }
  return a;
}

bool folds_outside_ascii(const AsciiSet& a) { return a['k'] || a['K'] || a['s'] || a['S']; }

std::optional<Piece> PieceReader::ascii_char(unsigned char c, PieceFlags f, std::size_t end) {
  static constexpr char DIGITS[] = "0123456789ABCDEF";
  const char item[] = {'\\', 'x', DIGITS[(c >> 4) & 0xF], DIGITS[c & 0xF]};
  const auto a = ascii_part(std::string_view(item, sizeof item), f);
  if (!a) return std::nullopt;
  Piece p;
  p.ascii = *a;
  p.non_ascii = f.ci && folds_outside_ascii(*a);
  p.end = end;
  return p;
}

std::optional<Piece> PieceReader::set(std::string_view item, bool non_ascii, PieceFlags f,
                                      std::size_t end) {
  const auto a = ascii_part(item, f);
  if (!a) return std::nullopt;
  Piece p;
  p.kind = Piece::Kind::Set;
  p.ascii = *a;
  p.non_ascii = non_ascii || (f.ci && folds_outside_ascii(*a));
  p.end = end;
  return p;
}

std::optional<Piece> PieceReader::read(std::size_t i, PieceFlags f) {
  const std::string_view p = r_.pattern();
  const auto c = static_cast<unsigned char>(p[i]);
  if (c == '\\') return escape(i, f);
  if (c == '[') return bracket(i, f);
  if (c == '.') return set(".", true, f, i + 1);
  if (c < 0x80) return ascii_char(c, f, i + 1);
  return outside(f, false, r_.next(i).end);
}

std::optional<Piece> PieceReader::escape(std::size_t i, PieceFlags f) {
  const util::PatternToken t = r_.next(i);
  if (t.kind != Kind::Escape || t.end < i + 2) return std::nullopt;
  const std::string_view item = r_.pattern().substr(t.begin, t.end - t.begin);
  const char e = t.letter;
  if (class_escape(t)) {
    if (!t.closed || (!t.braced && t.text.empty() && (e == 'p' || e == 'P'))) return std::nullopt;
    return set(item, true, f, t.end);
  }
  if (const char ctl = control_char(e); ctl != 0) {
    auto piece = ascii_char(static_cast<unsigned char>(ctl), f, t.end);
    if (piece) piece->escaped = true;
    return piece;
  }
  if (e == 'x' && hex_) {
    // \xHH or \x{H...} with one to six digits.
    const bool ok =
        t.braced ? t.closed && !t.text.empty() && t.text.size() <= 6 &&
                       std::all_of(
                           t.text.begin(), t.text.end(),
                           [](char h) { return util::is_ascii_hex(static_cast<unsigned char>(h)); })
                 : t.text.size() == 2;
    if (!ok) return std::nullopt;
    const unsigned long v = std::strtoul(std::string(t.text).c_str(), nullptr, 16);
    if (v >= 0x80) return outside(f, true, t.end);
    auto piece = ascii_char(static_cast<unsigned char>(v), f, t.end);
    if (piece) piece->escaped = true;
    return piece;
  }
  if (is_punct(static_cast<unsigned char>(e))) {
    auto piece = ascii_char(static_cast<unsigned char>(e), f, t.end);
    if (piece) piece->escaped = true;
    return piece;
  }
  return std::nullopt;
}

std::optional<Piece> PieceReader::bracket(std::size_t open, PieceFlags f) {
  const std::string_view p = r_.pattern();
  bool negated = false;
  std::size_t j = r_.class_body(open, negated);
  bool non_ascii = negated;
  // Whether member `m` (a character or an escape) is understood; one that
  // may be a character outside ASCII widens the class.
  const auto member = [&](const util::PatternToken& m, std::size_t at) {
    if (m.kind != Kind::Escape) {
      if (static_cast<unsigned char>(p[at]) >= 0x80) non_ascii = true;
      return true;
    }
    if (m.end < at + 2) return false;
    const char e = m.letter;
    // A NUL byte after the backslash counts with the class escapes.
    if (class_escape(m) || e == 0) {
      if (!m.closed) return false;
      non_ascii = true;
    } else if (e == 'x') {
      if (!hex_ || !m.closed) return false;
      if (!m.braced && m.text.size() != 2) return false;
      // Braced: any code point, conservatively.
      if (m.braced || m.text.front() >= '8') non_ascii = true;
    } else if (control_char(e) == 0 && !is_punct(static_cast<unsigned char>(e))) {
      return false;
    }
    return true;
  };
  // Members one by one; a range's end is read with it, so a "[:" there is
  // characters, as the matcher reads them.
  for (bool first = true;; first = false) {
    if (j >= p.size()) return std::nullopt;
    const util::PatternToken m = r_.next_in_class(j, first);
    if (m.kind == Kind::ClassEnd) return set(p.substr(open, m.end - open), non_ascii, f, m.end);
    if (m.kind == Kind::Posix) {
      if (!m.text.empty() && m.text.front() == '^') non_ascii = true;
      j = m.end;
      continue;
    }
    // A "[:" that no ":]" closes.
    if (m.kind == Kind::Char && p[j] == '[' && j + 1 < p.size() && p[j + 1] == ':') {
      return std::nullopt;
    }
    if (!member(m, j)) return std::nullopt;
    j = m.end;
    if (util::PatternReader::starts_range(m)) {
      if (const auto end = r_.range_end(j)) {
        if (!member(*end, end->begin)) return std::nullopt;
        j = end->end;
      }
    }
  }
}

}  // namespace corvane::grep
