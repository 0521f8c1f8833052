#include "grep/prefilter.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "grep/pattern_pieces.h"

#if defined(CORVANE_HAS_HYPERSCAN)
#include <hs/hs.h>
#endif

namespace corvane::grep {
namespace {

// The bytes of one character of a pattern: an ASCII set and whether
// characters outside ASCII may match.
struct Unit {
  AsciiSet ascii;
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

// Length of the UTF-8 sequence led by `c` (1 for ASCII and stray bytes).
std::size_t seq_len(unsigned char c) {
  if (c >= 0xF0) return 4;
  if (c >= 0xE0) return 3;
  if (c >= 0xC0) return 2;
  return 1;
}

class Translator {
 public:
  Translator(std::string_view p, bool ci) : p_(p), pieces_(p, true) { flags_.ci = ci; }

  std::optional<std::string> run() {
    while (i_ < p_.size()) {
      if (!step()) return std::nullopt;
    }
    if (!stack_.empty()) return std::nullopt;
    return out_;
  }

 private:
  // One character position of the pattern at i_.
  bool piece() {
    const auto u = pieces_.read(i_, flags_);
    return u && emit(*u);
  }

  bool emit(const Piece& u) {
    if (u.kind != Piece::Kind::Outside) {
      i_ = u.end;
      return emit_unit(Unit{u.ascii, u.non_ascii}, out_);
    }
    // A character outside ASCII: written as itself, its exact bytes (the
    // length its lead byte gives); else, or case-insensitive, any run of
    // high bytes or the ASCII letters that fold with one.
    std::size_t end = u.end;
    if (!u.escaped)
      end = i_ + std::min(seq_len(static_cast<unsigned char>(p_[i_])), p_.size() - i_);
    if (flags_.ci) {
      out_ += "(?:[\\x80-\\xFF]+|[kKsS])";
    } else if (u.escaped) {
      out_ += "(?:[\\x80-\\xFF]+)";
    } else {
      out_ += "(?:";
      for (std::size_t k = i_; k < end; ++k) append_hex(out_, static_cast<unsigned char>(p_[k]));
      out_ += ')';
    }
    i_ = end;
    return true;
  }

  // A literal '{' at p_[i_ - 1].
  bool literal_brace() {
    const auto u = PieceReader::ascii_char('{', flags_, i_);
    return u && emit(*u);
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
      PieceFlags f = flags_;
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
    return literal_brace();
  }

  bool step() {
    const auto c = static_cast<unsigned char>(p_[i_]);
    if (c == '\\' && i_ + 1 < p_.size() && (p_[i_ + 1] == 'b' || p_[i_ + 1] == 'B')) {
      out_ += p_.substr(i_, 2);
      i_ += 2;
      return true;
    }
    switch (c) {
      case '(':
        ++i_;
        return group();
      case ')':
        ++i_;
        if (stack_.empty()) return false;
        flags_ = stack_.back();
        stack_.pop_back();
        out_ += ')';
        return true;
      case '*':
      case '+':
      case '?':
        ++i_;
        return repeat(static_cast<char>(c));
      case '{':
        ++i_;
        return braces();
      case '|':
      case '^':
      case '$':
        ++i_;
        out_ += static_cast<char>(c);
        return true;
      default:
        return piece();
    }
  }

  std::string_view p_;
  PieceReader pieces_;
  std::size_t i_ = 0;
  PieceFlags flags_;
  std::vector<PieceFlags> stack_;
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
