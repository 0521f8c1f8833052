#include "grep/factor.h"

#include <cctype>
#include <cstring>
#include <optional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "grep/pattern_pieces.h"

namespace corvane::grep {
namespace {

using Bytes = std::bitset<256>;

// One character position of the pattern: the bytes it may start or end
// with, and how often it repeats.
struct Atom {
  Bytes bytes;
  bool multibyte = false;  // may be a character outside ASCII (more than one byte)
  std::size_t min = 1;     // fewest repetitions
  bool once = true;        // exactly one repetition
};

// A rough share (in percent) of each byte in source code and text, to pick
// the rarest classes to scan for.
double byte_share(unsigned c) {
  if (c == ' ') return 15;
  if (c == '\t') return 3;
  if (std::strchr("etaoinsr", static_cast<int>(c)) != nullptr && c != 0) return 4.5;
  if (c >= 'a' && c <= 'z') return 1.5;
  if (c == '_') return 2.5;
  if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return 0.8;
  if (c != 0 && std::strchr("(),;*.=-/>", static_cast<int>(c)) != nullptr) return 1;
  if (c > 32 && c < 127) return 0.3;
  return 0.1;
}

double class_share(const Bytes& b) {
  double s = 0;
  for (unsigned c = 0; c < 256; ++c) {
    if (b[c]) s += byte_share(c);
  }
  return s;
}

// Reads the top level of a pattern into atoms; nothing when any part of it
// is not understood.
class Reader {
 public:
  Reader(std::string_view p, bool ci) : p_(p), pieces_(p, false), ci_(ci) {}

  std::optional<std::vector<Atom>> run() {
    while (i_ < p_.size()) {
      if (!step()) return std::nullopt;
    }
    return std::move(atoms_);
  }

 private:
  // A zero-width piece: the characters around it stay adjacent.
  bool zero_width() {
    last_ = false;
    return true;
  }

  // One character position of the pattern at i_.
  bool piece() {
    const auto u = pieces_.read(i_, PieceFlags{ci_, false});
    if (!u) return false;
    if (u->kind == Piece::Kind::Outside && !u->escaped) {
      // Written as itself: its lead byte and every continuation byte after it.
      ++i_;
      while (i_ < p_.size() && (static_cast<unsigned char>(p_[i_]) & 0xC0) == 0x80) ++i_;
    } else {
      i_ = u->end;
    }
    return push(*u);
  }

  bool push(const Piece& u) {
    Atom atom;
    for (unsigned c = 0; c < 128; ++c) atom.bytes[c] = u.ascii[c];
    atom.multibyte = u.non_ascii;
    if (atom.multibyte) {
      for (unsigned c = 0x80; c < 256; ++c) atom.bytes.set(c);
    }
    atoms_.push_back(atom);
    last_ = true;
    return true;
  }

  // "(?flags)" changes the flags for the rest of the pattern; any other
  // group is not read.
  bool group() {
    if (i_ >= p_.size() || p_[i_] != '?') return false;
    std::size_t j = i_ + 1;
    bool on = true;
    bool ci = ci_;
    for (; j < p_.size() && p_[j] != ')'; ++j) {
      const char c = p_[j];
      if (c == '-') {
        on = false;
      } else if (c == 'i') {
        ci = on;
      } else if (c != 'm' && c != 's' && c != 'U') {
        return false;  // a group "(?i:...)", a name, or an unknown flag
      }
    }
    if (j >= p_.size()) return false;
    i_ = j + 1;
    ci_ = ci;
    return zero_width();
  }

  // A repetition of the atom just read.
  bool repeat(std::size_t min, bool once) {
    if (!last_ || atoms_.empty()) return false;
    Atom& a = atoms_.back();
    a.min = min;
    a.once = once;
    last_ = false;  // a second operator is not read
    if (i_ < p_.size() && p_[i_] == '?') ++i_;
    return true;
  }

  // "{n}", "{n,}" or "{n,m}" at p_[i_ - 1] == '{'; else a literal "{". As
  // the matcher does, a count written with a leading zero ("{01}") makes
  // the braces text.
  bool braces() {
    std::size_t j = i_;
    auto number = [&]() -> std::optional<std::size_t> {
      const std::size_t s = j;
      if (j + 1 < p_.size() && p_[j] == '0' &&
          std::isdigit(static_cast<unsigned char>(p_[j + 1]))) {
        return std::nullopt;
      }
      std::size_t v = 0;
      while (j < p_.size() && std::isdigit(static_cast<unsigned char>(p_[j])) && j - s < 6) {
        v = v * 10 + static_cast<std::size_t>(p_[j] - '0');
        ++j;
      }
      if (j == s || (j < p_.size() && std::isdigit(static_cast<unsigned char>(p_[j])))) {
        return std::nullopt;
      }
      return v;
    };
    const auto lo = number();
    if (lo && j < p_.size()) {
      bool exactly_one = *lo == 1;  // "{1}" or "{1,1}"
      bool ok = true;
      if (p_[j] == ',') {
        ++j;
        exactly_one = false;
        if (j < p_.size() && p_[j] != '}') {
          const auto hi = number();
          ok = hi.has_value();
          exactly_one = ok && *lo == 1 && *hi == 1;
        }
      }
      if (ok && j < p_.size() && p_[j] == '}') {
        i_ = j + 1;
        return repeat(*lo, exactly_one);
      }
    }
    const auto u = PieceReader::ascii_char('{', PieceFlags{ci_, false}, i_);
    return u && push(*u);
  }

  bool step() {
    const auto c = static_cast<unsigned char>(p_[i_]);
    if (c == '\\' && i_ + 1 < p_.size()) {
      const char e = p_[i_ + 1];
      if (e == 'b' || e == 'B' || e == 'A' || e == 'z') {
        i_ += 2;
        return zero_width();
      }
    }
    switch (c) {
      case '(':
        ++i_;
        return group();
      case ')':
      case '|':
        return false;
      case '*':
      case '?':
        ++i_;
        return repeat(0, false);
      case '+':
        ++i_;
        return repeat(1, false);
      case '{':
        ++i_;
        return braces();
      case '^':
      case '$':
        ++i_;
        return zero_width();
      default:
        return piece();
    }
  }

  std::string_view p_;
  PieceReader pieces_;
  std::size_t i_ = 0;
  bool ci_;
  bool last_ = false;  // the last piece read is an atom a repetition may follow
  std::vector<Atom> atoms_;
};

// A run of bytes as a few ranges, for the bulk test; false when it takes
// more than the probe holds.
template <class P>
bool to_ranges(const Bytes& b, P& probe) {
  probe.count = 0;
  for (unsigned c = 0; c < 256;) {
    if (!b[c]) {
      ++c;
      continue;
    }
    unsigned e = c;
    while (e + 1 < 256 && b[e + 1]) ++e;
    if (probe.count == probe.ranges.size()) return false;
    probe.ranges[probe.count++] = {static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(e)};
    c = e + 1;
  }
  return probe.count > 0;
}

// Scans for fits only when a fit is expected less often than once in this
// many bytes; more often, judging each line that holds one would cost more
// than the matcher's own scan.
constexpr double MAX_FIT_SHARE = 1.0 / 40;

// Most classes in a factor: every candidate the bulk test passes is tested
// class by class, and the choice of probes weighs every pair of classes,
// so a factor is kept short whatever the length of the run it comes from.
constexpr std::size_t MAX_CLASSES = 8;

}  // namespace

struct FactorBuilder {
  static std::unique_ptr<const Factor> build(const std::vector<Atom>& atoms) {
    std::unique_ptr<Factor> best;
    double best_share = MAX_FIT_SHARE;
    for (std::size_t i = 0; i < atoms.size(); ++i) {
      if (atoms[i].min == 0) continue;
      // From the last character of atom i: single ASCII characters, then
      // the first character of an atom that repeats at least once.
      std::vector<Bytes> classes{atoms[i].bytes};
      for (std::size_t j = i + 1;
           j < atoms.size() && atoms[j].min > 0 && classes.size() < MAX_CLASSES; ++j) {
        classes.push_back(atoms[j].bytes);
        if (!atoms[j].once || atoms[j].multibyte) break;
      }
      if (classes.size() < 2) continue;
      auto f = std::make_unique<Factor>();
      for (Bytes& c : classes) c.reset('\n');  // no match in line mode holds one
      f->classes_ = std::move(classes);
      const double share = choose_probes(*f);
      if (share < best_share) {
        best_share = share;
        best = std::move(f);
      }
    }
    return best;
  }

  // Picks the one or two rarest classes that bulk tests can take; returns
  // the expected share of positions that pass them (1 when none can).
  static double choose_probes(Factor& f) {
    double best = 1;
    for (std::size_t a = 0; a < f.classes_.size(); ++a) {
      Factor::Probe pa;
      pa.at = a;
      if (!to_ranges(f.classes_[a], pa)) continue;
      const double sa = class_share(f.classes_[a]) / 100;
      if (sa < best) {
        best = sa;
        f.first_ = pa;
        f.two_probes_ = false;
      }
      for (std::size_t b = a + 1; b < f.classes_.size(); ++b) {
        Factor::Probe pb;
        pb.at = b;
        if (!to_ranges(f.classes_[b], pb)) continue;
        const double s = sa * class_share(f.classes_[b]) / 100;
        if (s < best) {
          best = s;
          f.first_ = pa;
          f.second_ = pb;
          f.two_probes_ = true;
        }
      }
    }
    return best;
  }
};

std::unique_ptr<const Factor> Factor::of(std::string_view pattern, bool case_insensitive) {
  const auto atoms = Reader(pattern, case_insensitive).run();
  if (!atoms) return nullptr;
  return FactorBuilder::build(*atoms);
}

bool Factor::fits_at(const char* p) const {
  for (std::size_t i = 0; i < classes_.size(); ++i) {
    if (!classes_[i][static_cast<unsigned char>(p[i])]) return false;
  }
  return true;
}

namespace {

#if defined(__SSE2__)
// Bytes of the 16 at `p` that lie in one of the probe's ranges, as a mask.
template <class P>
[[gnu::always_inline]] inline __m128i probe_mask(const P& probe, const char* p) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + probe.at));
  __m128i m = _mm_setzero_si128();
  for (std::size_t r = 0; r < probe.count; ++r) {
    const auto [lo, hi] = probe.ranges[r];
    if (lo == hi) {
      m = _mm_or_si128(m, _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(lo))));
    } else {
      const __m128i above =
          _mm_cmpeq_epi8(_mm_max_epu8(v, _mm_set1_epi8(static_cast<char>(lo))), v);
      const __m128i below =
          _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(static_cast<char>(hi))), v);
      m = _mm_or_si128(m, _mm_and_si128(above, below));
    }
  }
  return m;
}
#endif

}  // namespace

std::size_t Factor::find(const char* b, std::size_t n, std::size_t from) const {
  const std::size_t len = classes_.size();
  if (n < len) return std::string_view::npos;
  const std::size_t last = n - len;  // the last offset a fit may start at
  std::size_t s = from;
#if defined(__SSE2__)
  // Blocks of 16 starting offsets, while every byte the classes look at
  // lies inside the input.
  while (s + 16 <= last + 1) {
    __m128i m = probe_mask(first_, b + s);
    if (two_probes_) m = _mm_and_si128(m, probe_mask(second_, b + s));
    auto bits = static_cast<unsigned>(_mm_movemask_epi8(m));
    while (bits != 0) {
      const std::size_t at = s + static_cast<std::size_t>(__builtin_ctz(bits));
      if (fits_at(b + at)) return at;
      bits &= bits - 1;
    }
    s += 16;
  }
#endif
  for (; s <= last; ++s) {
    if (fits_at(b + s)) return s;
  }
  return std::string_view::npos;
}

}  // namespace corvane::grep
