#include "grep/searcher.h"

#include <fcntl.h>
#include <re2/re2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "grep/factor.h"
#include "grep/pattern_facts.h"
#include "grep/prefilter.h"
#include "util/fd.h"
#include "util/mapped_file.h"
#include "util/path.h"
#include "util/regex.h"
#include "util/regular_file.h"
#include "util/utf8.h"

namespace corvane::grep {
namespace {

// The first buffer of a buffered search and the window tested for NUL bytes
// in input held whole in memory.
constexpr std::size_t BUFFER_SIZE = 64 * 1024;
// Files at least this large are read in chunks in line mode (and mapped in
// multi-line mode); smaller ones are read whole with one read() into a
// reused buffer. Either way a worker's buffer stays this small, which is
// most of its memory (memory freed on a worker thread mostly stays with
// the process).
constexpr std::size_t MAP_THRESHOLD = 128 * 1024;
// A read buffer that grew past this (a file whose mapping failed, or one of
// unknown size) is given back after its search.
constexpr std::size_t KEEP_BUFFER = 1024 * 1024;

// Start of the line holding position `pos` (a line never starts before
// `floor`, itself a line start).
std::size_t line_start(const char* b, std::size_t floor, std::size_t pos) {
  if (pos <= floor) return floor;
  const void* nl = ::memrchr(b + floor, '\n', pos - floor);
  return nl == nullptr ? floor : static_cast<std::size_t>(static_cast<const char*>(nl) - b) + 1;
}

// End of the line holding position `pos`: just past its line feed, or `n`.
std::size_t line_end(const char* b, std::size_t n, std::size_t pos) {
  if (pos >= n) return n;
  const void* nl = std::memchr(b + pos, '\n', n - pos);
  return nl == nullptr ? n : static_cast<std::size_t>(static_cast<const char*>(nl) - b) + 1;
}

// The end of a line's content: `le` without its line feed.
std::size_t content_end(const char* b, std::size_t ls, std::size_t le) {
  return le > ls && b[le - 1] == '\n' ? le - 1 : le;
}

// Line numbers counted forward, only as far as a report needs them.
class LineCounter {
 public:
  // A counter that is not `enabled` answers 0 and counts nothing.
  LineCounter(const char* b, bool enabled) : b_(b), enabled_(enabled) {}
  // 1-based number of the line starting at `off`; offsets never go back.
  std::uint64_t at(std::size_t off) {
    if (!enabled_) return 0;
    if (off > pos_) {
      lines_ += count_lines({b_ + pos_, off - pos_});
      pos_ = off;
    }
    return lines_ + 1;
  }
  // The buffer moved on: `b` now holds what was at offset `shift` on.
  void rebase(const char* b, std::size_t shift) {
    at(shift);
    b_ = b;
    pos_ -= shift;
  }

 private:
  const char* b_;
  bool enabled_;
  std::size_t pos_ = 0;
  std::uint64_t lines_ = 0;
};

// Whether a sink reads the line numbers it is given (the default), or
// declares `static constexpr bool wants_line_numbers = false`.
template <class S>
constexpr bool reads_line_numbers() {
  if constexpr (requires { S::wants_line_numbers; }) {
    return S::wants_line_numbers;
  } else {
    return true;
  }
}

// Turns matched regions (whole lines, in order, never overlapping) into
// match and context reports: each line once, context up to the configured
// counts on each side, and, in a search with context, a break before every
// report whose line number is more than one past the previous report's.
template <Sink S>
class Reporter {
 public:
  Reporter(const char* b, std::size_t n, std::uint64_t before, std::uint64_t after, S& sink)
      : b_(b),
        n_(n),
        before_(before),
        after_(after),
        breaks_(before > 0 || after > 0),
        sink_(sink),
        // Breaks are placed by line number, so a search with context
        // counts lines whatever the sink reads.
        lines_(b, breaks_ || reads_line_numbers<S>()) {}

  // Reports the region [ls, le); false when the sink asks to stop.
  bool region(std::size_t ls, std::size_t le) {
    if (!drain_after(ls)) return false;
    if (before_ > 0 && ls > last_end_) {
      std::size_t s = ls;
      for (std::uint64_t k = 0; k < before_ && s > last_end_; ++k) {
        s = line_start(b_, last_end_, s - 1);
      }
      std::uint64_t no = lines_.at(s);
      while (s < ls) {
        const std::size_t e = line_end(b_, ls, s);
        if (!report(no++, {b_ + s, e - s}, false)) return false;
        s = e;
      }
    }
    if (!report(lines_.at(ls), {b_ + ls, le - ls}, true)) return false;
    last_end_ = le;
    after_left_ = after_;
    return true;
  }

  bool finish() { return drain_after(n_); }

  // For input taken in chunks, in two steps, since the old buffer is gone
  // when the new one is there: `end_chunk` ends the chunk searched so far
  // at `end` (its after-context drained up to there) while the buffer still
  // holds it; `rebase` moves on to buffer `b` of `n` bytes, which holds
  // what was at offset `shift` on. Lines before `shift` are never reported
  // again.
  bool end_chunk(std::size_t end, std::size_t shift) {
    if (!drain_after(end)) return false;
    lines_.at(shift);
    return true;
  }
  void rebase(const char* b, std::size_t n, std::size_t shift) {
    lines_.rebase(b, shift);
    last_end_ = last_end_ > shift ? last_end_ - shift : 0;
    b_ = b;
    n_ = n;
  }
  // The sink asked to stop.
  bool stopped() const { return stopped_; }

 private:
  // After-context of the last region, up to (not into) `upto`.
  bool drain_after(std::size_t upto) {
    while (after_left_ > 0 && last_end_ < upto) {
      const std::size_t e = line_end(b_, upto, last_end_);
      if (!report(lines_.at(last_end_), {b_ + last_end_, e - last_end_}, false)) return false;
      last_end_ = e;
      --after_left_;
    }
    return true;
  }

  // One report, after the break that precedes it. A block of several
  // lines counts by its first line, so the line after a block is apart
  // from it.
  bool report(std::uint64_t no, std::string_view bytes, bool match) {
    if (breaks_ && any_ && no > last_no_ + 1 && !sink_.context_break()) return stop();
    any_ = true;
    last_no_ = no;
    if (!(match ? sink_.matched(no, bytes) : sink_.context(no, bytes))) return stop();
    return true;
  }
  bool stop() {
    stopped_ = true;
    return false;
  }

  const char* b_;
  std::size_t n_;
  std::uint64_t before_;
  std::uint64_t after_;
  bool breaks_;  // context was asked for
  S& sink_;
  LineCounter lines_;
  std::size_t last_end_ = 0;
  std::uint64_t after_left_ = 0;
  bool any_ = false;           // something was reported
  std::uint64_t last_no_ = 0;  // line number of the last report
  bool stopped_ = false;
};

// Most lines tried alone after a match before a search takes over again.
constexpr std::size_t MAX_TRY_WINDOW = 16;

// Large files are read in chunks of this size, each searched up to its
// last whole line, so memory stays flat however large the file.
constexpr std::size_t CHUNK_SIZE = MAP_THRESHOLD;

// Reads up to `n` bytes into `p`, as many as there are; -1 on an error.
ssize_t read_full(int fd, char* p, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r = ::read(fd, p + got, n - got);
    if (r < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  return static_cast<ssize_t>(got);
}

// Searches with a shared expression after which a searcher compiles its
// own copy (a few files' worth: small searches never pay for the copy).
constexpr std::uint64_t OWN_COPY_AFTER = 256;

// Shortest literal worth a prefilter (shorter ones are left to the regex
// engine's own first-byte scan), and most literals searched side by side.
constexpr std::size_t MIN_LITERAL = 2;
constexpr std::size_t MAX_LITERALS = 8;

// The earliest occurrence of any of a few literals. Each literal keeps its
// next occurrence, so every byte is scanned at most once per literal.
class LiteralScan {
 public:
  // Without needles, the candidates are the fits of `factor` (when given).
  LiteralScan(const std::vector<util::LiteralFinder>& needles, const char* b, std::size_t n,
              const Factor* factor = nullptr)
      : needles_(needles), b_(b), n_(n), factor_(needles.empty() ? factor : nullptr) {
    for (std::size_t i = 0; i < needles.size() && i < next_.size(); ++i) {
      next_[i] = needles[i].find({b, n});
    }
  }
  // The candidates are given instead: `ends` (ascending) are the offsets
  // just past possible matches, and a candidate is the byte before each.
  LiteralScan(const std::vector<std::size_t>& ends, const char* b, std::size_t n)
      : needles_(NO_NEEDLES), b_(b), n_(n), ends_(&ends) {}
  // Offset of the first occurrence at or after `pos`, or npos.
  std::size_t find(std::size_t pos) {
    if (ends_ != nullptr) {
      while (at_ < ends_->size() && (*ends_)[at_] - 1 < pos) ++at_;
      return at_ < ends_->size() ? (*ends_)[at_] - 1 : std::string_view::npos;
    }
    if (factor_ != nullptr) {
      // The fit found last answers again while it is the first at or after `pos`.
      if (pos < fit_from_ || fit_ < pos) {
        fit_from_ = pos;
        fit_ = factor_->find(b_, n_, pos);
      }
      return fit_;
    }
    std::size_t best = std::string_view::npos;
    for (std::size_t i = 0; i < needles_.size() && i < next_.size(); ++i) {
      if (next_[i] != std::string_view::npos && next_[i] < pos) {
        next_[i] = needles_[i].find({b_, n_}, pos);
      }
      best = std::min(best, next_[i]);
    }
    return best;
  }

 private:
  static inline const std::vector<util::LiteralFinder> NO_NEEDLES;
  const std::vector<util::LiteralFinder>& needles_;
  const char* b_;
  std::size_t n_;
  std::array<std::size_t, MAX_LITERALS> next_{};
  const std::vector<std::size_t>* ends_ = nullptr;
  std::size_t at_ = 0;
  const Factor* factor_ = nullptr;
  std::size_t fit_from_ = std::string_view::npos;  // where the last fit search began
  std::size_t fit_ = std::string_view::npos;       // what it found
};

// Where a buffered search of `data` would stop because of a NUL byte: the
// start of the first buffer that holds one, or data.size(). A buffer is
// filled to its capacity (BUFFER_SIZE to begin with) from the end of the
// last whole line of the one before, and every byte that comes in is tested
// before the buffer is searched. When a filled buffer holds no line feed,
// its capacity triples and it is filled on; the capacity stays grown.
std::size_t buffered_binary_cut(std::string_view data) {
  const void* z = std::memchr(data.data(), 0, data.size());
  if (z == nullptr) return data.size();
  const std::size_t nul = static_cast<std::size_t>(static_cast<const char*>(z) - data.data());
  const char* b = data.data();
  const std::size_t n = data.size();
  std::size_t start = 0;
  std::size_t cap = BUFFER_SIZE;
  while (true) {
    const std::size_t filled = n - start <= cap ? n : start + cap;
    if (nul < filled) return start;
    // `nul` lies past the end, so the data does not end within this buffer.
    const void* nl = ::memrchr(b + start, '\n', filled - start);
    if (nl == nullptr) {
      cap *= 3;
    } else {
      start = static_cast<std::size_t>(static_cast<const char*>(nl) - b) + 1;
    }
  }
}

// UTF-16 (`big_endian` or little) after its byte-order mark, as UTF-8 into
// `out`; unpaired surrogates and a trailing odd byte become U+FFFD.
void utf16_to_utf8(std::string_view in, bool big_endian, std::string& out) {
  out.clear();
  out.reserve(in.size() + in.size() / 2);
  const auto* p = reinterpret_cast<const unsigned char*>(in.data());
  const std::size_t units = in.size() / 2;
  auto unit = [&](std::size_t i) -> char32_t {
    return big_endian ? static_cast<char32_t>(p[2 * i] << 8 | p[2 * i + 1])
                      : static_cast<char32_t>(p[2 * i + 1] << 8 | p[2 * i]);
  };
  for (std::size_t i = 0; i < units; ++i) {
    const char32_t u = unit(i);
    if (u < 0x80) {
      out.push_back(static_cast<char>(u));
    } else if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units && unit(i + 1) >= 0xDC00 &&
               unit(i + 1) <= 0xDFFF) {
      const char32_t lo = unit(++i);
      util::append_code_point(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
    } else {
      util::append_code_point(out, u);  // U+FFFD for a lone surrogate
    }
  }
  if (in.size() % 2 != 0) util::append_code_point(out, 0xFFFD);
}

}  // namespace

std::size_t count_lines(std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t n = bytes.size();
  std::size_t total = 0;
#if defined(__SSE2__)
  const __m128i nl = _mm_set1_epi8('\n');
  while (n >= 16) {
    // Up to 255 blocks per byte-wise accumulator before it could overflow.
    std::size_t blocks = std::min<std::size_t>(n / 16, 255);
    __m128i acc = _mm_setzero_si128();
    for (std::size_t k = 0; k < blocks; ++k) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      acc = _mm_sub_epi8(acc, _mm_cmpeq_epi8(v, nl));
      p += 16;
    }
    const __m128i sums = _mm_sad_epu8(acc, _mm_setzero_si128());
    total += static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) +
             static_cast<std::size_t>(_mm_extract_epi16(sums, 4));
    n -= blocks * 16;
  }
#endif
  for (std::size_t i = 0; i < n; ++i) total += p[i] == '\n';
  return total;
}

// ---------------------------------------------------------------------------
// Matcher

Matcher::~Matcher() = default;

std::expected<std::unique_ptr<const Matcher>, std::string> build_matcher(std::string_view pattern,
                                                                         bool case_insensitive,
                                                                         bool multiline) {
  // The whole input is searched at once, so "^" and "$" must see line
  // breaks in every mode; in line mode no match may hold a line feed. In
  // multi-line mode the file is one text: a pattern anchored at its start
  // or end is searched over the whole of it, as one that can match a line
  // feed is, since the line road would take every line for a whole text.
  const bool spans = multiline && (may_match_newline(pattern) || has_whole_text_anchor(pattern));
  util::RegexFlags flags;
  flags.case_insensitive = case_insensitive;
  flags.dot_nl = multiline;
  flags.never_nl = !spans;
  flags.multi_line = true;
  auto re = util::compile_regex(pattern, flags);
  if (!re) return std::unexpected("Invalid regex pattern: " + re.error());
  // Octal escapes are off: the engine would read "\101" as "A", so refuse
  // them the way it refuses other unknown escapes.
  if (const auto at = octal_escape(pattern)) {
    return std::unexpected("Invalid regex pattern: invalid escape sequence: " +
                           std::string(pattern.substr(*at, 2)));
  }
  static std::atomic<std::uint64_t> NEXT_ID{1};
  std::unique_ptr<Matcher> m(new Matcher());
  m->id_ = NEXT_ID.fetch_add(1);
  m->re_ = std::move(*re);
  m->multiline_ = multiline;
  m->spans_lines_ = spans;
  // \C may still match a line feed in a search over many lines; lines
  // matched alone hold none.
  m->line_by_line_ = !spans && (has_text_anchors(pattern) || has_any_byte(pattern));
  m->matches_empty_ = m->re_->Match(re2::StringPiece(), 0, 0, RE2::UNANCHORED, nullptr, 0);
  if (!case_insensitive) {
    RequiredLiterals lits = required_literals(pattern, MIN_LITERAL, MAX_LITERALS);
    for (const std::string& lit : lits.any_of) m->literals_.emplace_back(lit);
    m->pure_literal_ = lits.whole;
  }
  // The prefilter serves line mode, where each line it points at is
  // confirmed alone. A pattern with required literals is found as fast by
  // scanning for them, and so never pays for the engine's compiler (its
  // code and its memory).
  if (!spans && !m->line_by_line_ && !m->matches_empty_ && m->literals_.empty()) {
    m->prefilter_ = Prefilter::build(pattern, case_insensitive);
  }
  // Without a literal, line mode may still scan for a required factor.
  if (!spans && m->literals_.empty()) m->factor_ = Factor::of(pattern, case_insensitive);
  return std::unique_ptr<const Matcher>(std::move(m));
}

// ---------------------------------------------------------------------------
// CollectSink

bool CollectSink::matched(std::uint64_t line_number, std::string_view bytes) {
  line_matches.push_back(LineMatch{line_number, line_from_bytes(bytes)});
  return true;
}

bool CollectSink::context(std::uint64_t line_number, std::string_view bytes) {
  if (collect_context) context_lines.emplace_back(line_number, line_from_bytes(bytes));
  return true;
}

bool CollectSink::context_break() {
  if (collect_context) context_breaks.push_back(line_matches.size() + context_lines.size());
  return true;
}

std::string CollectSink::line_from_bytes(std::string_view bytes) {
  std::size_t n = bytes.size();
  while (n > 0 && (bytes[n - 1] == '\n' || bytes[n - 1] == '\r')) --n;
  std::string out;
  util::append_lossy_utf8(out, bytes.substr(0, n));
  return out;
}

// ---------------------------------------------------------------------------
// RenderSink

std::string DisplayPath::of(std::string_view path) const {
  const std::filesystem::path p{std::string(path)};
  std::string shown = util::relativize(p, relative_to, base);
  // The prefix was the file itself (a root that is a file, or relative_to
  // naming it): nothing is left, so the file goes by its name.
  if (shown.empty()) shown = util::lossy_utf8(p.filename().native());
  return shown;
}

bool RenderSink::matched(std::uint64_t line_number, std::string_view bytes) {
  ++matches;
  entry(line_number, ':', bytes);
  return true;
}

bool RenderSink::context(std::uint64_t line_number, std::string_view bytes) {
  entry(line_number, '-', bytes);
  return true;
}

bool RenderSink::context_break() {
  starts.push_back(text.size());
  text += "\n--";
  return true;
}

void RenderSink::reset(std::string_view path) {
  path_ = path;
  shown_.clear();
  text.clear();
  starts.clear();
  matches = 0;
}

void RenderSink::entry(std::uint64_t line_number, char sep, std::string_view bytes) {
  if (starts.empty()) shown_ = display->of(path_);
  starts.push_back(text.size());
  text += "\n  ";
  text += shown_;
  if (line_numbers) {
    text += ':';
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, line_number);
    text.append(buf, r.ptr);
    text += sep;
    text += ' ';
  } else {
    text += "  ";
  }
  std::size_t n = bytes.size();
  while (n > 0 && (bytes[n - 1] == '\n' || bytes[n - 1] == '\r')) --n;
  util::append_lossy_utf8(text, bytes.substr(0, n));
}

// ---------------------------------------------------------------------------
// Searcher

struct Searcher::Buffers {
  // File contents, reused between files: a small file whole, or a large
  // file's chunk with what was carried into it.
  std::string read;
  std::string decoded;  // UTF-16 input transcoded to UTF-8
  // This searcher's own copy of a matcher's expression. A compiled RE2 may
  // be shared by threads, but every search takes a lock on its automaton
  // cache, and with many short searches on many threads that lock is the
  // bottleneck; so a searcher that has made many searches compiles its own.
  PrefilterScratch scratch;       // for the matcher's prefilter
  std::vector<std::size_t> ends;  // where the prefilter saw possible matches end
  std::uint64_t own_id = 0;       // the matcher it belongs to (0: none)
  std::unique_ptr<RE2> own;
  std::uint64_t shared_calls = 0;  // searches made with the shared one

  const RE2& regex_for(std::uint64_t id, const RE2& shared) {
    if (own && own_id == id) return *own;
    if (own_id != id) {
      own.reset();
      own_id = id;
      shared_calls = 0;
    }
    if (shared_calls < OWN_COPY_AFTER) return shared;
    auto copy = std::make_unique<RE2>(shared.pattern(), shared.options());
    if (!copy->ok()) return shared;
    own = std::move(copy);
    return *own;
  }

  // Makes room for `n` bytes in `read` up front: grown step by step, a
  // string doubles its capacity, and one worker's buffer would end up at
  // several times the largest file it read whole or the chunk size (and,
  // freed on a worker thread, the steps' memory mostly stays).
  void fit(std::size_t n) {
    if (n > read.capacity()) read.reserve(std::max(n, CHUNK_SIZE));
  }

  void trim() {
    if (read.capacity() > KEEP_BUFFER) std::string().swap(read);
    if (decoded.capacity() > KEEP_BUFFER) std::string().swap(decoded);
  }
};

Searcher::Searcher(const SearcherOptions& options)
    : options_(options), buffers_(std::make_unique<Buffers>()) {}

Searcher::~Searcher() = default;

template <class F, class G>
bool Searcher::with_file(int dir_fd, const char* name, bool chunked, F&& f, G&& large) {
  // Non-blocking: an entry replaced by a FIFO after the walk must not hang us.
  auto file = util::RegularFile::open(dir_fd, name);
  if (!file) return false;
  const std::size_t size = file->size();
  if (options_.memory_maps && size >= MAP_THRESHOLD) {
    // Read in chunks, which behave as a mapping does; but where a mapping
    // would be refused for want of a guard, the file is read as the
    // fallback of a refused mapping is.
    if (chunked && util::MappedFile::can_guard()) {
      if (const std::optional<bool> r = large(file->fd(), size)) return *r;
      // Input to search whole after all: read it again from the start.
      if (::lseek(file->fd(), 0, SEEK_SET) != 0) return false;
    }
    util::MappedFile map;
    if (map.map(file->fd(), size)) {
      const bool ok = f(map.view(), Binary::Whole);
      // A file cut short while it was read gave zeros for the missing part:
      // it counts as one that could not be read.
      return ok && !map.truncated();
    }
  }
  // Read the whole file as it was when opened; a file whose size is not
  // known up front (size 0) is read until the end.
  constexpr util::ReadOptions WHOLE{.read_to = util::ReadTo::SizeOrEndWhenUnsized};
  buffers_->fit(size + 1);
  if (!file->read_into(buffers_->read, WHOLE)) return false;
  // Contents read whole behave exactly like a mapping, except when a
  // mapping was wanted and failed: then they stand for a buffered read.
  const Binary rule =
      options_.memory_maps && size >= MAP_THRESHOLD ? Binary::PerBuffer : Binary::Whole;
  const bool ok = f(std::string_view(buffers_->read), rule);
  buffers_->trim();
  return ok;
}

template <Sink S>
bool Searcher::search_text(const Matcher& matcher, std::string_view text, S& sink) {
  const bool multi = options_.multiline && matcher.spans_lines();
  return search_bytes(matcher, text, multi ? Binary::Whole : Binary::PerBuffer, sink);
}

std::optional<std::string_view> Searcher::prepare_input(std::string_view data, Binary rule,
                                                        bool multi) {
  // A multi-line search holds its input whole, however it was read.
  if (multi) rule = Binary::Whole;
  // Byte-order marks: UTF-16 is transcoded (and then read through a
  // decoder, so tested per buffer); a UTF-8 mark is skipped.
  if (data.size() >= 2) {
    const auto b0 = static_cast<unsigned char>(data[0]);
    const auto b1 = static_cast<unsigned char>(data[1]);
    if ((b0 == 0xFF && b1 == 0xFE) || (b0 == 0xFE && b1 == 0xFF)) {
      utf16_to_utf8(data.substr(2), b0 == 0xFE, buffers_->decoded);
      data = buffers_->decoded;
      if (!multi) rule = Binary::PerBuffer;
    } else if (data.size() >= 3 && b0 == 0xEF && b1 == 0xBB &&
               static_cast<unsigned char>(data[2]) == 0xBF) {
      data.remove_prefix(3);
    }
  }
  if (rule == Binary::Whole) {
    if (std::memchr(data.data(), 0, std::min(data.size(), BUFFER_SIZE)) != nullptr) {
      return std::nullopt;
    }
    return data;
  }
  return data.substr(0, buffered_binary_cut(data));
}

namespace detail {

struct LinePlan {
  const RE2& re;
  bool prefilter;     // every match holds one of the literals of `scan`
  bool pure_literal;  // a line holding a literal matches
  bool line_by_line;  // each line must be tried alone
  const std::vector<util::LiteralFinder>& literals;  // what `prefilter` looks for
  const Factor* factor = nullptr;                    // or, without literals, this
};

LinePlan line_plan(const Matcher& m, const RE2& re) {
  return LinePlan{re,
                  !m.literals_.empty() || m.factor_ != nullptr,
                  m.pure_literal_,
                  m.line_by_line_,
                  m.literals_,
                  m.factor_.get()};
}

}  // namespace detail

namespace {

using detail::LinePlan;

// The multi-line road: matches over the whole input, widened to whole
// lines and merged into blocks where they touch; each block one region.
template <Sink S>
void search_multiline(const RE2& re, std::string_view data, Reporter<S>& rep,
                      std::uint64_t& calls) {
  const char* b = data.data();
  const std::size_t n = data.size();
  const re2::StringPiece text(b, n);
  std::size_t pos = 0;
  bool have = false;
  std::size_t bs = 0, be = 0;  // the block being merged
  while (pos <= n) {
    re2::StringPiece m;
    ++calls;
    if (!re.Match(text, pos, n, RE2::UNANCHORED, &m, 1)) break;
    const auto ms = static_cast<std::size_t>(m.data() - b);
    const std::size_t me = ms + m.size();
    if (ms == n && (n == 0 || b[n - 1] == '\n')) break;  // past the last line
    const std::size_t last = me > ms ? me - 1 : ms;
    const std::size_t le = line_end(b, n, last);
    if (have && ms < be) {
      be = std::max(be, le);
    } else {
      const std::size_t ls = line_start(b, have ? be : 0, ms);
      if (have && ls <= be) {
        be = std::max(be, le);
      } else {
        if (have && !rep.region(bs, be)) return;
        bs = ls;
        be = le;
        have = true;
      }
    }
    pos = me > ms ? me : ms + 1;
  }
  if (have && !rep.region(bs, be)) return;
  rep.finish();
}

// The line road: each matching line one region. Lines are found by the
// literal prefilter, by trying lines alone, or by a search over the rest of
// the input.
template <Sink S>
void search_lines(const LinePlan& plan, std::string_view data, LiteralScan& scan, Reporter<S>& rep,
                  std::uint64_t& calls, std::size_t start = 0, bool last = true) {
  const RE2& re = plan.re;
  const char* b = data.data();
  const std::size_t n = data.size();
  const re2::StringPiece text(b, n);
  // Whether the line [ls, le) matches on its own (its line feed left out,
  // as each line is the whole text of a line-by-line match).
  auto line_matches = [&](std::size_t ls, std::size_t le) {
    const re2::StringPiece line(b + ls, content_end(b, ls, le) - ls);
    ++calls;
    return re.Match(line, 0, line.size(), RE2::UNANCHORED, nullptr, 0);
  };
  // Near a match, trying the next lines alone (the engine answers only
  // "does it match", in one forward pass) is cheaper than a search that must
  // also find where the next match starts (a second, backward pass, and
  // several times the cost). After each match up to `window` lines are
  // tried so; the window widens while tries hit and narrows when one runs
  // out, so sparse matches soon cost one search each again.
  std::size_t window = 1;
  std::size_t tries = 0;  // lines still to try alone
  std::size_t pos = start;
  while (pos < n) {
    std::size_t ls, le;
    if (plan.prefilter) {
      // Jump from one occurrence of a literal to the next and check only
      // the lines that hold one.
      const std::size_t at = scan.find(pos);
      if (at == std::string_view::npos) break;
      ls = line_start(b, pos, at);
      le = line_end(b, n, at);
      if (!plan.pure_literal && !line_matches(ls, le)) {
        pos = le;
        continue;
      }
    } else if (plan.line_by_line || tries > 0) {
      ls = pos;
      le = line_end(b, n, pos);
      if (!line_matches(ls, le)) {
        if (tries > 0 && --tries == 0 && window > 1) window /= 2;
        pos = le;
        continue;
      }
      window = std::min<std::size_t>(window * 2, MAX_TRY_WINDOW);
      tries = window;
    } else {
      re2::StringPiece m;
      ++calls;
      if (!re.Match(text, pos, n, RE2::UNANCHORED, &m, 1)) break;
      const auto ms = static_cast<std::size_t>(m.data() - b);
      if (ms == n && b[n - 1] == '\n') break;  // past the last line
      ls = line_start(b, pos, ms);
      le = line_end(b, n, ms);
      tries = window;
    }
    if (!rep.region(ls, le)) return;
    pos = le;
  }
  if (last) rep.finish();
}

}  // namespace

bool Searcher::scan_prefilter(const Matcher& matcher, std::string_view data, std::size_t from) {
  buffers_->ends.clear();
  return matcher.prefilter_ != nullptr &&
         matcher.prefilter_->scan(data, from, buffers_->scratch, buffers_->ends);
}

template <Sink S>
bool Searcher::search_bytes(const Matcher& matcher, std::string_view input, Binary rule, S& sink) {
  const bool multi = options_.multiline && matcher.spans_lines();
  const auto prepared = prepare_input(input, rule, multi);
  if (!prepared) return true;
  const std::string_view data = *prepared;

  const bool prefilter = !matcher.literals_.empty() || matcher.factor_ != nullptr;
  LiteralScan scan(matcher.literals_, data.data(), data.size(), matcher.factor_.get());
  // Every match holds one of the literals: without them there is nothing
  // to find.
  if (prefilter && scan.find(0) == std::string_view::npos) return true;

  const RE2& re = buffers_->regex_for(matcher.id_, *matcher.re_);
  const bool shared_re = &re == matcher.re_.get();
  std::uint64_t calls = 0;
  // Counts the searches made with the shared expression when it goes out
  // of scope, whichever way the search ends.
  struct CallCount {
    Buffers& bufs;
    bool shared;
    std::uint64_t& calls;
    ~CallCount() {
      if (shared) bufs.shared_calls += calls;
    }
  } call_count{*buffers_, shared_re, calls};
  Reporter<S> rep(data.data(), data.size(), options_.before, options_.after, sink);
  if (multi) {
    search_multiline(re, data, rep, calls);
  } else if (scan_prefilter(matcher, data, 0)) {
    // Only the lines where the engine saw a possible match are tried.
    LiteralScan points(buffers_->ends, data.data(), data.size());
    search_lines(LinePlan{re, true, false, false, matcher.literals_}, data, points, rep, calls);
  } else {
    search_lines(detail::line_plan(matcher, re), data, scan, rep, calls);
  }
  return true;
}

template <class H>
Searcher::Chunked Searcher::read_chunks(int fd, std::size_t size, H& handler) {
  std::string& buf = buffers_->read;
  buffers_->fit(CHUNK_SIZE);
  if (buf.size() < CHUNK_SIZE) buf.resize(CHUNK_SIZE);
  std::size_t consumed = 0;  // bytes of the file read
  std::size_t have = 0;      // bytes in `buf`
  bool eof = false;
  // Reads the next chunk after the `have` bytes kept; false on an error.
  // The chunk tops the kept bytes up to the chunk size, so the buffer stays
  // that size unless they are already most of it (a very long line).
  auto fill = [&]() {
    const std::size_t room = have < CHUNK_SIZE / 2 ? CHUNK_SIZE - have : CHUNK_SIZE;
    const std::size_t want = std::min(room, size - consumed);
    if (buf.size() < have + want) {
      buffers_->fit(std::max(have + want, buf.size() * 2));
      buf.resize(std::max(have + want, buf.size() * 2));
    }
    const ssize_t r = read_full(fd, buf.data() + have, want);
    if (r < 0) return false;
    const auto got = static_cast<std::size_t>(r);
    consumed += got;
    have += got;
    // Read to the size the file had when opened (as a mapping would); a
    // short read means it shrank.
    eof = got < want || consumed == size;
    return true;
  };
  if (!fill()) return Chunked::Failed;
  // The byte-order marks, and the binary test of input held whole.
  if (have >= 2) {
    const auto b0 = static_cast<unsigned char>(buf[0]);
    const auto b1 = static_cast<unsigned char>(buf[1]);
    if ((b0 == 0xFF && b1 == 0xFE) || (b0 == 0xFE && b1 == 0xFF)) return Chunked::Whole;
    if (have >= 3 && b0 == 0xEF && b1 == 0xBB && static_cast<unsigned char>(buf[2]) == 0xBF) {
      std::memmove(buf.data(), buf.data() + 3, have - 3);
      have -= 3;
    }
  }
  if (std::memchr(buf.data(), 0, std::min(have, BUFFER_SIZE)) != nullptr) return Chunked::Done;
  std::size_t from = 0;   // where the bytes not yet searched begin
  std::size_t shift = 0;  // how far the kept bytes moved since the last chunk
  for (;;) {
    std::size_t end = have;
    if (!eof) {
      const void* nl = ::memrchr(buf.data() + from, '\n', have - from);
      if (nl == nullptr) {
        // No whole line yet: read on.
        if (!fill()) return Chunked::Failed;
        continue;
      }
      end = static_cast<std::size_t>(static_cast<const char*>(nl) - buf.data()) + 1;
    }
    if (!handler.chunk(std::string_view(buf.data(), end), from, eof, shift)) return Chunked::Done;
    if (eof) return consumed == size ? Chunked::Done : Chunked::Failed;
    // Keep the partial last line, and the lines before it that
    // before-context may show.
    std::size_t keep = end;
    for (std::uint64_t k = 0; k < options_.before && keep > 0; ++k) {
      keep = line_start(buf.data(), 0, keep - 1);
    }
    if (!handler.end_chunk(end, keep)) return Chunked::Done;
    std::memmove(buf.data(), buf.data() + keep, have - keep);
    have -= keep;
    from = end - keep;
    shift = keep;
    if (!fill()) return Chunked::Failed;
  }
}

namespace {

// What the chunks of one search share: the reporter and the plan.
template <Sink S>
struct ChunkSearch {
  const LinePlan& plan;
  Reporter<S>& rep;
  std::uint64_t& calls;
  const Prefilter* engine;  // null: none
  PrefilterScratch& scratch;
  std::vector<std::size_t>& ends;
  bool chunk(std::string_view region, std::size_t from, bool last, std::size_t shift) {
    rep.rebase(region.data(), region.size(), shift);
    ends.clear();
    if (engine != nullptr && engine->scan(region, from, scratch, ends)) {
      LiteralScan points(ends, region.data(), region.size());
      search_lines(LinePlan{plan.re, true, false, false, plan.literals}, region, points, rep, calls,
                   from, last);
    } else {
      LiteralScan scan(plan.literals, region.data(), region.size(), plan.factor);
      search_lines(plan, region, scan, rep, calls, from, last);
    }
    return !rep.stopped();
  }
  bool end_chunk(std::size_t end, std::size_t keep) { return rep.end_chunk(end, keep); }
};

// A sink that stops the search at the first match.
struct FirstMatch {
  static constexpr bool wants_line_numbers = false;
  bool found = false;
  bool matched(std::uint64_t, std::string_view) {
    found = true;
    return false;
  }
  bool context(std::uint64_t, std::string_view) { return true; }
  bool context_break() { return true; }
};

// Whether any chunk holds a match (as Searcher::has_match answers for
// input held whole).
struct ChunkExists {
  const LinePlan& plan;
  bool whole_check;  // one pass over a chunk may answer for it
  std::uint64_t& calls;
  const Prefilter* engine;  // null: none
  PrefilterScratch& scratch;
  bool found = false;
  bool chunk(std::string_view region, std::size_t from, bool, std::size_t) {
    if (engine != nullptr) {
      const auto r = engine->any(region, from, scratch, [&](std::size_t ls, std::size_t le) {
        ++calls;
        return plan.re.Match(re2::StringPiece(region.data() + ls, le - ls), 0, le - ls,
                             RE2::UNANCHORED, nullptr, 0);
      });
      if (r) {
        found = *r;
        return !found;
      }
    }
    if (plan.prefilter) {
      const std::string_view rest = region.substr(from);
      LiteralScan scan(plan.literals, rest.data(), rest.size(), plan.factor);
      if (scan.find(0) == std::string_view::npos) return true;
      if (plan.pure_literal) {
        found = true;
        return false;
      }
    }
    if (whole_check) {
      ++calls;
      found = plan.re.Match(re2::StringPiece(region.data(), region.size()), from, region.size(),
                            RE2::UNANCHORED, nullptr, 0);
      return !found;
    }
    FirstMatch first;
    Reporter<FirstMatch> rep(region.data(), region.size(), 0, 0, first);
    LiteralScan scan(plan.literals, region.data(), region.size(), plan.factor);
    search_lines(plan, region, scan, rep, calls, from, true);
    found = first.found;
    return !found;
  }
  bool end_chunk(std::size_t, std::size_t) { return true; }
};

}  // namespace

template <Sink S>
bool Searcher::search_file(const Matcher& matcher, int dir_fd, const char* name, S& sink) {
  const bool chunked = !(options_.multiline && matcher.spans_lines());
  return with_file(
      dir_fd, name, chunked,
      [&](std::string_view data, Binary rule) { return search_bytes(matcher, data, rule, sink); },
      [&](int fd, std::size_t size) -> std::optional<bool> {
        const RE2& re = buffers_->regex_for(matcher.id_, *matcher.re_);
        std::uint64_t calls = 0;
        const LinePlan plan = detail::line_plan(matcher, re);
        Reporter<S> rep(nullptr, 0, options_.before, options_.after, sink);
        ChunkSearch<S> handler{
            plan, rep, calls, matcher.prefilter_.get(), buffers_->scratch, buffers_->ends};
        const Chunked r = read_chunks(fd, size, handler);
        if (&re == matcher.re_.get()) buffers_->shared_calls += calls;
        buffers_->trim();
        if (r == Chunked::Whole) return std::nullopt;
        return r == Chunked::Done;
      });
}

std::optional<bool> Searcher::file_has_match(const Matcher& matcher, int dir_fd, const char* name) {
  bool found = false;
  const bool chunked = !(options_.multiline && matcher.spans_lines());
  const bool ok = with_file(
      dir_fd, name, chunked,
      [&](std::string_view data, Binary rule) {
        found = has_match(matcher, data, rule);
        return true;
      },
      [&](int fd, std::size_t size) -> std::optional<bool> {
        const RE2& re = buffers_->regex_for(matcher.id_, *matcher.re_);
        std::uint64_t calls = 0;
        const LinePlan plan = detail::line_plan(matcher, re);
        ChunkExists handler{plan, !matcher.line_by_line_ && !matcher.matches_empty_, calls,
                            matcher.prefilter_.get(), buffers_->scratch};
        const Chunked r = read_chunks(fd, size, handler);
        if (&re == matcher.re_.get()) buffers_->shared_calls += calls;
        buffers_->trim();
        if (r == Chunked::Whole) return std::nullopt;
        found = handler.found;
        return r == Chunked::Done;
      });
  if (!ok) return std::nullopt;
  return found;
}

bool Searcher::has_match(const Matcher& matcher, std::string_view input, Binary rule) {
  const bool multi = options_.multiline && matcher.spans_lines();
  const auto prepared = prepare_input(input, rule, multi);
  if (!prepared) return false;
  const std::string_view data = *prepared;
  if (!matcher.literals_.empty() || matcher.factor_ != nullptr) {
    LiteralScan scan(matcher.literals_, data.data(), data.size(), matcher.factor_.get());
    if (scan.find(0) == std::string_view::npos) return false;
    if (matcher.pure_literal_) return true;
  }
  if (matcher.prefilter_ != nullptr && !multi) {
    const RE2& re = buffers_->regex_for(matcher.id_, *matcher.re_);
    std::uint64_t calls = 0;
    const auto r =
        matcher.prefilter_->any(data, 0, buffers_->scratch, [&](std::size_t ls, std::size_t le) {
          ++calls;
          return re.Match(re2::StringPiece(data.data() + ls, le - ls), 0, le - ls, RE2::UNANCHORED,
                          nullptr, 0);
        });
    if (&re == matcher.re_.get()) buffers_->shared_calls += calls;
    if (r) return *r;
  }
  // One pass over the whole input that only asks whether there is a match
  // (no position, so the engine stops at the first). A match found so is a
  // reported line unless the pattern tries lines alone or could match
  // only the empty text past the last line.
  if (!matcher.line_by_line_ && !matcher.matches_empty_) {
    const RE2& re = buffers_->regex_for(matcher.id_, *matcher.re_);
    if (&re == matcher.re_.get()) ++buffers_->shared_calls;
    return re.Match(re2::StringPiece(data.data(), data.size()), 0, data.size(), RE2::UNANCHORED,
                    nullptr, 0);
  }
  FirstMatch sink;
  search_bytes(matcher, input, rule, sink);
  return sink.found;
}

template bool Searcher::search_file<CollectSink>(const Matcher&, int, const char*, CollectSink&);
template bool Searcher::search_text<CollectSink>(const Matcher&, std::string_view, CollectSink&);
template bool Searcher::search_file<CountSink>(const Matcher&, int, const char*, CountSink&);
template bool Searcher::search_text<CountSink>(const Matcher&, std::string_view, CountSink&);
template bool Searcher::search_file<RenderSink>(const Matcher&, int, const char*, RenderSink&);
template bool Searcher::search_text<RenderSink>(const Matcher&, std::string_view, RenderSink&);

}  // namespace corvane::grep
