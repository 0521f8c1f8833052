#include "grep/prefilter.h"

#include <re2/re2.h>

#include <algorithm>
#include <atomic>
#include <bitset>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "util/regex.h"

#if defined(CORVANE_HAS_HYPERSCAN)
#include <hs/hs.h>
#endif

namespace corvane::grep {
namespace {

using Ascii = std::bitset<128>;

// The bytes of one character of a pattern: an ASCII set and whether
// characters outside ASCII may match.
struct Unit {
  Ascii ascii;
  bool non_ascii = false;
};

void append_hex(std::string& out, unsigned byte) {
  static constexpr char DIGITS[] = "0123456789ABCDEF";
  out += "\\x";
  out += DIGITS[(byte >> 4) & 0xF];
  out += DIGITS[byte & 0xF];
}

// One character of the superset: its ASCII set as a class, or any run of
// bytes 0x80-0xFF for a character outside ASCII. False for a unit that
// matches nothing.
bool emit_unit(const Unit& u, std::string& out) {
  if (u.ascii.none() && !u.non_ascii) return false;
  std::string cls;
  if (u.ascii.any()) {
    cls += '[';
    for (unsigned c = 0; c < 128;) {
      if (!u.ascii[c]) {
        ++c;
        continue;
      }
      unsigned e = c;
      while (e + 1 < 128 && u.ascii[e + 1]) ++e;
      append_hex(cls, c);
      if (e > c) {
        cls += '-';
        append_hex(cls, e);
      }
      c = e + 1;
    }
    cls += ']';
  }
  if (!u.non_ascii) {
    out += cls;
  } else if (cls.empty()) {
    out += "(?:[\\x80-\\xFF]+)";
  } else {
    out += "(?:" + cls + "|[\\x80-\\xFF]+)";
  }
  return true;
}

// Flags in force at a point of the pattern.
struct Flags {
  bool ci = false;      // case-insensitive
  bool dot_nl = false;  // "." matches a line feed
};

// The ASCII characters the pattern piece `item` (one character: a class,
// an escape, ".") matches under `f`, worked out by the matcher itself, so
// Unicode classes and case folding agree with it exactly on ASCII.
std::optional<Ascii> ascii_part(std::string_view item, Flags f) {
  util::RegexFlags rf;
  rf.case_insensitive = f.ci;
  rf.dot_nl = f.dot_nl;
  auto re = util::compile_regex(item, rf);
  if (!re) return std::nullopt;
  Ascii a;
  for (unsigned c = 0; c < 128; ++c) {
    const char ch = static_cast<char>(c);
    if (RE2::FullMatch(re2::StringPiece(&ch, 1), **re)) a.set(c);
  }
  return a;
}

bool is_hex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// Letters whose case partner lies outside ASCII: k (the Kelvin sign) and
// s (the long s).
bool folds_outside_ascii(const Ascii& a) { return a['k'] || a['K'] || a['s'] || a['S']; }

// Length of the UTF-8 sequence led by `c` (1 for ASCII and stray bytes).
std::size_t seq_len(unsigned char c) {
  if (c >= 0xF0) return 4;
  if (c >= 0xE0) return 3;
  if (c >= 0xC0) return 2;
  return 1;
}

class Translator {
 public:
  Translator(std::string_view p, bool ci) : p_(p) { flags_.ci = ci; }

  std::optional<std::string> run() {
    while (i_ < p_.size()) {
      if (!step()) return std::nullopt;
    }
    if (!stack_.empty()) return std::nullopt;
    return out_;
  }

 private:
  // A unit for one piece of the pattern: the ASCII part from the matcher,
  // the rest as the piece's kind says.
  bool unit(std::string_view item, bool non_ascii) {
    const auto a = ascii_part(item, flags_);
    if (!a) return false;
    Unit u{*a, non_ascii || (flags_.ci && folds_outside_ascii(*a))};
    return emit_unit(u, out_);
  }

  bool literal_char(unsigned char c) {
    if (c < 0x80) {
      std::string item;
      append_hex(item, c);
      return unit(item, false);
    }
    // A character outside ASCII: exact bytes, or, case-insensitive, any
    // run of high bytes or the ASCII letters that fold with one.
    const std::size_t n = std::min(seq_len(c), p_.size() - (i_ - 1));
    if (flags_.ci) {
      out_ += "(?:[\\x80-\\xFF]+|[kKsS])";
      i_ += n - 1;
      return true;
    }
    out_ += "(?:";
    for (std::size_t k = 0; k < n; ++k)
      append_hex(out_, static_cast<unsigned char>(p_[i_ - 1 + k]));
    out_ += ')';
    i_ += n - 1;
    return true;
  }

  // A code point written as an escape.
  bool code_point(unsigned long v) {
    if (v < 0x80) return literal_char(static_cast<unsigned char>(v));
    out_ += flags_.ci ? "(?:[\\x80-\\xFF]+|[kKsS])" : "(?:[\\x80-\\xFF]+)";
    return true;
  }

  bool escape() {
    // p_[i_] is the character after the backslash.
    if (i_ >= p_.size()) return false;
    const char c = p_[i_++];
    switch (c) {
      case 'd':
      case 'D':
      case 'w':
      case 'W':
      case 's':
      case 'S':
        return unit(std::string{'\\', c}, true);
      case 'p':
      case 'P': {
        std::size_t end = i_ + 1;
        if (i_ < p_.size() && p_[i_] == '{') {
          const std::size_t close = p_.find('}', i_);
          if (close == std::string_view::npos) return false;
          end = close + 1;
        }
        if (end > p_.size()) return false;
        const std::string item = "\\" + std::string(1, c) + std::string(p_.substr(i_, end - i_));
        i_ = end;
        return unit(item, true);
      }
      case 'b':
      case 'B':
        out_ += '\\';
        out_ += c;
        return true;
      case 'n':
        return literal_char('\n');
      case 't':
        return literal_char('\t');
      case 'r':
        return literal_char('\r');
      case 'f':
        return literal_char('\f');
      case 'v':
        return literal_char('\v');
      case 'a':
        return literal_char('\a');
      case 'x': {
        unsigned long v = 0;
        if (i_ < p_.size() && p_[i_] == '{') {
          const std::size_t close = p_.find('}', i_);
          if (close == std::string_view::npos || close == i_ + 1) return false;
          const std::string hex(p_.substr(i_ + 1, close - i_ - 1));
          if (!std::all_of(hex.begin(), hex.end(), is_hex) || hex.size() > 6) return false;
          v = std::strtoul(hex.c_str(), nullptr, 16);
          i_ = close + 1;
        } else {
          if (i_ + 2 > p_.size() || !is_hex(p_[i_]) || !is_hex(p_[i_ + 1])) return false;
          v = std::strtoul(std::string(p_.substr(i_, 2)).c_str(), nullptr, 16);
          i_ += 2;
        }
        return code_point(v);
      }
      default:
        // Escaped punctuation stands for itself; anything else (\A, \z, \C,
        // \Q, back references) is not translated.
        if (static_cast<unsigned char>(c) < 0x80 && std::ispunct(static_cast<unsigned char>(c))) {
          return literal_char(static_cast<unsigned char>(c));
        }
        return false;
    }
  }

  bool char_class() {
    // p_[i_ - 1] is '['.
    const std::size_t start = i_ - 1;
    std::size_t j = i_;
    bool negated = false;
    if (j < p_.size() && p_[j] == '^') {
      negated = true;
      ++j;
    }
    bool non_ascii = negated;
    if (j < p_.size() && p_[j] == ']') ++j;  // a leading ']' is literal
    for (;;) {
      if (j >= p_.size()) return false;
      const char c = p_[j];
      if (c == ']') break;
      if (static_cast<unsigned char>(c) >= 0x80) non_ascii = true;
      if (c == '[' && j + 1 < p_.size() && p_[j + 1] == ':') {
        const std::size_t close = p_.find(":]", j + 2);
        if (close == std::string_view::npos) return false;
        if (p_[j + 2] == '^') non_ascii = true;
        j = close + 2;
        continue;
      }
      if (c == '\\') {
        if (j + 1 >= p_.size()) return false;
        const char e = p_[j + 1];
        if (std::strchr("dDwWsSpP", e) != nullptr) non_ascii = true;
        if ((e == 'p' || e == 'P' || e == 'x') && j + 2 < p_.size() && p_[j + 2] == '{') {
          const std::size_t close = p_.find('}', j + 2);
          if (close == std::string_view::npos) return false;
          if (e == 'x') non_ascii = true;  // conservatively: any code point
          j = close + 1;
          continue;
        }
        if (e == 'x') {
          if (j + 3 < p_.size() && p_[j + 2] >= '8') non_ascii = true;
          j += 4;
          continue;
        }
        if (std::strchr("dDwWsSpPntrfva", e) == nullptr &&
            !std::ispunct(static_cast<unsigned char>(e))) {
          return false;
        }
        j += (e == 'p' || e == 'P') ? 3 : 2;
        continue;
      }
      ++j;
    }
    i_ = j + 1;
    return unit(p_.substr(start, i_ - start), non_ascii);
  }

  bool group() {
    // p_[i_ - 1] is '('.
    stack_.push_back(flags_);
    if (i_ < p_.size() && p_[i_] == '?') {
      ++i_;
      if (i_ < p_.size() && (p_[i_] == 'P' || p_[i_] == '<')) {
        const std::size_t close = p_.find('>', i_);
        if (close == std::string_view::npos) return false;
        i_ = close + 1;
        out_ += "(?:";
        return true;
      }
      bool on = true;
      Flags f = flags_;
      while (i_ < p_.size() && p_[i_] != ')' && p_[i_] != ':') {
        const char c = p_[i_++];
        if (c == '-') {
          on = false;
        } else if (c == 'i') {
          f.ci = on;
        } else if (c == 's') {
          f.dot_nl = on;
        } else if (c == 'U') {
          // Greediness does not change where matches may end.
        } else {
          return false;  // "m" turned off, or anything unknown
        }
      }
      if (i_ >= p_.size()) return false;
      if (p_[i_++] == ')') {
        // Flags for the rest of the enclosing group.
        stack_.pop_back();
        flags_ = f;
        return true;
      }
      flags_ = f;
      out_ += "(?:";
      return true;
    }
    out_ += "(?:";
    return true;
  }

  // A repetition operator, with its lazy mark dropped (where matches may
  // end does not depend on it).
  bool repeat(char c) {
    out_ += c;
    if (i_ < p_.size() && p_[i_] == '?') ++i_;
    return true;
  }

  // "{n}", "{n,}" or "{n,m}" at p_[i_ - 1] == '{'; else a literal "{". As
  // the matcher does, a count written with a leading zero ("{01}") makes
  // the braces text.
  bool braces() {
    std::size_t j = i_;
    // Whether the digits at j make a count; past them either way.
    auto digits = [&]() {
      const std::size_t s = j;
      while (j < p_.size() && std::isdigit(static_cast<unsigned char>(p_[j]))) ++j;
      return j > s && (j - s == 1 || p_[s] != '0');
    };
    if (digits()) {
      bool ok = true;
      if (j < p_.size() && p_[j] == ',') {
        ++j;
        const std::size_t s = j;
        ok = digits() || j == s;
      }
      ok = ok && j < p_.size() && p_[j] == '}';
      if (ok) {
        out_ += p_.substr(i_ - 1, j + 1 - (i_ - 1));
        i_ = j + 1;
        if (i_ < p_.size() && p_[i_] == '?') ++i_;
        return true;
      }
    }
    return literal_char('{');
  }

  bool step() {
    const auto c = static_cast<unsigned char>(p_[i_++]);
    switch (c) {
      case '\\':
        return escape();
      case '[':
        return char_class();
      case '(':
        return group();
      case ')':
        if (stack_.empty()) return false;
        flags_ = stack_.back();
        stack_.pop_back();
        out_ += ')';
        return true;
      case '|':
        out_ += '|';
        return true;
      case '*':
      case '+':
      case '?':
        return repeat(static_cast<char>(c));
      case '{':
        return braces();
      case '^':
        out_ += '^';
        return true;
      case '$':
        out_ += '$';
        return true;
      case '.':
        return unit(".", true);
      default:
        return literal_char(c);
    }
  }

  std::string_view p_;
  std::size_t i_ = 0;
  Flags flags_;
  std::vector<Flags> stack_;
  std::string out_;
};

}  // namespace

std::optional<std::string> Prefilter::translate(std::string_view pattern, bool case_insensitive) {
  return Translator(pattern, case_insensitive).run();
}

bool Prefilter::enabled() {
#if defined(CORVANE_HAS_HYPERSCAN)
  static const bool ON = [] {
    const char* v = std::getenv("CORVANE_PREFILTER");
    return v == nullptr || std::string_view(v) != "off";
  }();
  return ON;
#else
  return false;
#endif
}

#if defined(CORVANE_HAS_HYPERSCAN)

struct Prefilter::Db {
  hs_database_t* db = nullptr;
  ~Db() { hs_free_database(db); }
};

Prefilter::~Prefilter() = default;

std::unique_ptr<const Prefilter> Prefilter::build(std::string_view pattern, bool case_insensitive) {
  if (!enabled()) return nullptr;
  const auto text = translate(pattern, case_insensitive);
  if (!text) return nullptr;
  constexpr unsigned FLAGS = HS_FLAG_MULTILINE | HS_FLAG_PREFILTER;
  hs_database_t* db = nullptr;
  hs_compile_error_t* err = nullptr;
  // A match may be empty text (as "\b" is): the line of the byte before
  // where it ends need not hold it, so such patterns go without the engine.
  hs_expr_info_t* info = nullptr;
  if (hs_expression_info(text->c_str(), FLAGS, &info, &err) != HS_SUCCESS) {
    hs_free_compile_error(err);
    return nullptr;
  }
  const bool empty_matches = info->min_width == 0;
  std::free(info);
  if (empty_matches) return nullptr;
  // Prefilter mode: what the engine cannot compile exactly it widens.
  if (hs_compile(text->c_str(), FLAGS, HS_MODE_BLOCK, nullptr, &db, &err) != HS_SUCCESS) {
    hs_free_compile_error(err);
    return nullptr;
  }
  static std::atomic<std::uint64_t> NEXT_ID{1};
  std::unique_ptr<Prefilter> p(new Prefilter());
  p->id_ = NEXT_ID.fetch_add(1);
  p->db_ = std::make_unique<Db>();
  p->db_->db = db;
  return std::unique_ptr<const Prefilter>(std::move(p));
}

namespace {

struct Collect {
  std::vector<std::size_t>* ends;
  std::size_t base;
  bool out_of_memory = false;
};

int on_end(unsigned int, unsigned long long, unsigned long long to, unsigned int, void* ctx) {
  auto* c = static_cast<Collect*>(ctx);
  try {
    c->ends->push_back(c->base + static_cast<std::size_t>(to));
  } catch (...) {
    c->out_of_memory = true;
    return 1;
  }
  return 0;
}

struct Confirm {
  const char* b;
  std::size_t n;
  std::size_t base;
  std::size_t done = 0;  // lines before this offset are decided
  void* f;
  bool (*call)(void*, std::size_t, std::size_t);
  bool found = false;
};

int on_end_confirm(unsigned int, unsigned long long, unsigned long long to, unsigned int,
                   void* ctx) {
  auto* c = static_cast<Confirm*>(ctx);
  const std::size_t last = c->base + static_cast<std::size_t>(to) - 1;  // the match's last byte
  if (last < c->done) return 0;
  const void* nl_before = last == 0 ? nullptr : ::memrchr(c->b, '\n', last);
  const std::size_t ls =
      nl_before == nullptr
          ? 0
          : static_cast<std::size_t>(static_cast<const char*>(nl_before) - c->b) + 1;
  const void* nl = std::memchr(c->b + last, '\n', c->n - last);
  const std::size_t le =
      nl == nullptr ? c->n : static_cast<std::size_t>(static_cast<const char*>(nl) - c->b);
  c->done = le + 1;
  if (c->call(c->f, ls, le)) {
    c->found = true;
    return 1;
  }
  return 0;
}

}  // namespace

bool Prefilter::scan(std::string_view data, std::size_t from, PrefilterScratch& scratch,
                     std::vector<std::size_t>& ends) const {
  if (from >= data.size()) return true;
  // The engine takes lengths of 32 bits; longer input goes without it.
  if (data.size() - from > std::numeric_limits<unsigned int>::max()) return false;
  if (!scratch.fit(*this)) return false;
  Collect c{&ends, from};
  const hs_error_t r =
      hs_scan(db_->db, data.data() + from, static_cast<unsigned int>(data.size() - from), 0,
              static_cast<hs_scratch_t*>(scratch.scratch_), on_end, &c);
  if (c.out_of_memory) throw std::bad_alloc();
  if (r != HS_SUCCESS) return false;
  if (!std::is_sorted(ends.begin(), ends.end())) std::sort(ends.begin(), ends.end());
  return true;
}

std::optional<bool> Prefilter::any_impl(std::string_view data, std::size_t from,
                                        PrefilterScratch& scratch, void* f,
                                        bool (*call)(void*, std::size_t, std::size_t)) const {
  if (from >= data.size()) return false;
  if (data.size() - from > std::numeric_limits<unsigned int>::max()) return std::nullopt;
  if (!scratch.fit(*this)) return std::nullopt;
  // The matcher is asked from the engine's callback; it neither throws nor
  // allocates for a yes-or-no answer.
  Confirm c{data.data(), data.size(), from, from, f, call};
  const hs_error_t r =
      hs_scan(db_->db, data.data() + from, static_cast<unsigned int>(data.size() - from), 0,
              static_cast<hs_scratch_t*>(scratch.scratch_), on_end_confirm, &c);
  if (r != HS_SUCCESS && r != HS_SCAN_TERMINATED) return std::nullopt;
  return c.found;
}

PrefilterScratch::PrefilterScratch() = default;
PrefilterScratch::~PrefilterScratch() { hs_free_scratch(static_cast<hs_scratch_t*>(scratch_)); }

bool PrefilterScratch::fit(const Prefilter& p) {
  if (fitted_ == p.id_) return true;
  auto* s = static_cast<hs_scratch_t*>(scratch_);
  if (hs_alloc_scratch(p.db_->db, &s) != HS_SUCCESS) return false;
  scratch_ = s;
  fitted_ = p.id_;
  return true;
}

#else

struct Prefilter::Db {};
Prefilter::~Prefilter() = default;
std::unique_ptr<const Prefilter> Prefilter::build(std::string_view, bool) { return nullptr; }
bool Prefilter::scan(std::string_view, std::size_t, PrefilterScratch&,
                     std::vector<std::size_t>&) const {
  return false;
}
std::optional<bool> Prefilter::any_impl(std::string_view, std::size_t, PrefilterScratch&, void*,
                                        bool (*)(void*, std::size_t, std::size_t)) const {
  return std::nullopt;
}
PrefilterScratch::PrefilterScratch() = default;
PrefilterScratch::~PrefilterScratch() = default;
bool PrefilterScratch::fit(const Prefilter&) { return false; }

#endif

}  // namespace corvane::grep
