// The line searcher of code search: one compiled pattern run over one file
// (or one text held in memory), reporting matched lines and context lines to
// a sink, plus the records the renderers read.
//
// Lines end at a line feed and are numbered from 1. A line is reported once,
// either as a match or as context. Input that begins with a UTF-16
// byte-order mark is transcoded to UTF-8 first (the mark dropped); anything
// else is matched as raw bytes. A NUL byte makes the input binary and ends
// its search: input held whole in memory is tested in its first 64 KiB
// before anything is searched (a NUL there means no reports at all), input
// taken through a buffer is tested buffer by buffer, and what earlier
// buffers reported stands.
//
// Thread safety: a `Matcher` is immutable and may be shared by any number of
// threads; a `Searcher` and a sink belong to one thread at a time.
//
// Failures: nothing here throws on purpose; every function that allocates
// may throw std::bad_alloc.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/find_literal.h"

namespace re2 {
class RE2;
}

namespace corvane::grep {

class Factor;
class Prefilter;
class Matcher;

namespace detail {
// What the searcher's line road reads from a matcher searched with `re`
// (the matcher's expression or a searcher's copy of it).
struct LinePlan;
LinePlan line_plan(const Matcher& m, const re2::RE2& re);
}  // namespace detail

// One reported match: the line (in a multi-line search, the block of lines)
// as text, and the number of its first line.
struct LineMatch {
  std::uint64_t line_number = 0;
  std::string content;
};

// The result for one file with at least one match.
struct FileMatch {
  std::filesystem::path path;           // as walked, not yet made relative
  std::vector<LineMatch> line_matches;  // ascending
  std::vector<std::pair<std::uint64_t, std::string>> context_lines;  // ascending
  std::uint64_t match_count = 0;                                     // line_matches.size()
};

// A compiled pattern with what the searcher needs to know about it.
class Matcher {
 public:
  Matcher(const Matcher&) = delete;
  Matcher& operator=(const Matcher&) = delete;
  ~Matcher();

  // True in multi-line mode when a match may span a line feed or is
  // anchored at the start or end of the whole text, so the search has to
  // look at the input as one piece.
  bool spans_lines() const { return spans_lines_; }
  // The compiled expression (always with "^"/"$" at line breaks; in line
  // mode it can never match a line feed).
  const re2::RE2& regex() const { return *re_; }

 private:
  friend std::expected<std::unique_ptr<const Matcher>, std::string> build_matcher(std::string_view,
                                                                                  bool, bool);
  friend class Searcher;
  friend detail::LinePlan detail::line_plan(const Matcher&, const re2::RE2&);
  Matcher() = default;

  std::unique_ptr<re2::RE2> re_;
  // Byte strings one of which every match contains (empty: none known),
  // and whether the pattern matches exactly those strings.
  std::vector<util::LiteralFinder> literals_;
  bool pure_literal_ = false;
  bool multiline_ = false;
  bool spans_lines_ = false;
  // Line mode must try each line alone (the pattern anchors at the text's
  // start or end, which a search over many lines would see only once).
  bool line_by_line_ = false;
  // The pattern matches the empty text, so a match found somewhere in a
  // whole input may lie past its last line.
  bool matches_empty_ = false;
  // Without literals: a run of byte classes every line-mode match holds.
  std::unique_ptr<const Factor> factor_;
  // The multi-pattern engine's superset of the pattern, when there is one.
  std::unique_ptr<const Prefilter> prefilter_;
  std::uint64_t id_ = 0;  // unique per matcher in the process
};

// Compiles `pattern`: case-insensitive when asked; with `multiline`, "^" and
// "$" also match at line breaks and "." matches a line feed. \d, \w and \s
// and their negations are Unicode classes. Returns the shared matcher, or
// "Invalid regex pattern: {}" with the engine's error text. The caller owns
// the matcher and lends it to every searcher by reference.
[[nodiscard]] std::expected<std::unique_ptr<const Matcher>, std::string> build_matcher(
    std::string_view pattern, bool case_insensitive, bool multiline);

// What a searcher reports to: any type with these three calls. Each answers
// true to go on, false to end the search there (the search then counts as
// completed, and what was reported stands).
//
//   matched(line_number, bytes)  one matching line with its line feed (in a
//       multi-line search, one block of whole lines merged from matches
//       that touch), numbered by its first line.
//   context(line_number, bytes)  one line before or after a match, with its
//       line feed. Comes only from a searcher with before or after counts.
//   context_break()  the next report's line number is more than one past
//       the previous report's: lines were left out between them (a block
//       counts by its first line, so the line right after a block of
//       several lines is apart from it too). Comes only from a searcher
//       with before or after counts, and only between two reports.
//
// Order: for one search, `matched` and `context` come in ascending line
// order, each line at most once and never both as match and as context; a
// break sits between the two reports it separates. There is no call at the
// start or the end of a search: a sink reused for several searches is
// emptied by its owner in between. A search that stops early (binary input,
// the sink's answer) makes no further call.
//
// A sink that declares `static constexpr bool wants_line_numbers = false` does
// not read line numbers; a search without context then passes 0 for them.
template <class S>
concept Sink = requires(S& sink, std::uint64_t line_number, std::string_view bytes) {
  { sink.matched(line_number, bytes) } -> std::same_as<bool>;
  { sink.context(line_number, bytes) } -> std::same_as<bool>;
  { sink.context_break() } -> std::same_as<bool>;
};

// The sink of code search: collects the reports for the file being searched.
// A sink is reused from file to file; the caller empties it before each
// search (`clear`), and code search moves its lists out into its result.
struct CollectSink {
  std::vector<LineMatch> line_matches;
  std::vector<std::pair<std::uint64_t, std::string>> context_lines;
  // Keep context reports. A searcher sends them only when it has before or
  // after counts, so the default keeps exactly what was asked for.
  bool collect_context = true;
  // Where the breaks fall: for each, the number of matches and context
  // lines reported before it. Ascending.
  std::vector<std::size_t> context_breaks;

  // Search engine reports; all answer "continue" (true).
  bool matched(std::uint64_t line_number, std::string_view bytes);
  bool context(std::uint64_t line_number, std::string_view bytes);
  bool context_break();

  // Empties the lists, keeping their storage.
  void clear() {
    line_matches.clear();
    context_lines.clear();
    context_breaks.clear();
  }

  // The text of one reported line or block: trailing CR and LF bytes (any
  // number, any mix) dropped, the rest decoded as UTF-8 with U+FFFD for
  // every invalid sequence.
  static std::string line_from_bytes(std::string_view bytes);
};

// A sink that keeps no text: it counts the matches a CollectSink would
// collect and the output lines they would render to in content mode (every
// match and context line, plus a "--" line for each break). Lets a search
// that needs only counts, or only one page of lines, run in constant memory
// per file.
struct CountSink {
  // The line numbers it is given are never read, so a search without
  // context need not count lines for it.
  static constexpr bool wants_line_numbers = false;
  std::uint64_t matches = 0;
  std::uint64_t entries = 0;

  bool matched(std::uint64_t, std::string_view) {
    ++matches;
    ++entries;
    return true;
  }
  bool context(std::uint64_t, std::string_view) {
    ++entries;
    return true;
  }
  bool context_break() {
    ++entries;
    return true;
  }
  void clear() { matches = entries = 0; }
};

// How code search shows a file's path: the prefix `relative_to` (when
// given, else `base`) removed, component by component, as lossy UTF-8; a
// path that is the prefix itself shows its last component.
struct DisplayPath {
  std::optional<std::string_view> relative_to;
  std::string_view base;
  std::string of(std::string_view path) const;
};

// A sink that renders a file's reports straight into the content lines code
// search shows: each entry (a match, a context line, or "--" at a break) is
// a line feed and the line ("  PATH:N: TEXT", "-" for context, or "  PATH
// TEXT" without line numbers; TEXT as `CollectSink::line_from_bytes`
// gives it), appended to one text, with the offset where each entry
// begins. The display path is worked out at the first report, so a file
// without matches never pays for it.
struct RenderSink {
  const DisplayPath* display = nullptr;  // borrowed; set before the first search
  bool line_numbers = true;
  std::string text;
  std::vector<std::size_t> starts;  // ascending offsets into `text`
  std::uint64_t matches = 0;

  bool matched(std::uint64_t line_number, std::string_view bytes);
  bool context(std::uint64_t line_number, std::string_view bytes);
  bool context_break();
  // Empties the sink for the file at `path` (borrowed until the next
  // reset), keeping its storage.
  void reset(std::string_view path);

 private:
  void entry(std::uint64_t line_number, char sep, std::string_view bytes);
  std::string_view path_;
  std::string shown_;  // the display path, once a report came
};

static_assert(Sink<CollectSink> && Sink<CountSink> && Sink<RenderSink>);

// Settings of one searcher; the defaults are those of a searcher without
// context in line mode.
struct SearcherOptions {
  std::uint64_t before = 0;  // context lines before each match
  std::uint64_t after = 0;   // context lines after each match
  bool multiline = false;    // matches may span lines (with a matcher that allows it)
  // Large files are read in chunks in line mode and mapped in multi-line
  // mode (searched as input held whole either way); false: every file is
  // read whole into the searcher's buffer. Default true.
  bool memory_maps = true;
};

// Runs a matcher over files or texts and reports to a sink. Keeps its
// buffers from one search to the next. Instantiated for CollectSink and
// CountSink, RenderSink.
class Searcher {
 public:
  explicit Searcher(const SearcherOptions& options = {});
  ~Searcher();
  Searcher(const Searcher&) = delete;
  Searcher& operator=(const Searcher&) = delete;

  // Searches the regular file `name` relative to the directory descriptor
  // `dir_fd` (AT_FDCWD for a path relative to the working directory, or an
  // absolute path). Returns false when the file cannot be opened or read,
  // is not a regular file, or shrank while it was read; reports made
  // before such a failure stand.
  template <Sink S>
  bool search_file(const Matcher& matcher, int dir_fd, const char* name, S& sink);

  // Whether the file `name` (opened as by `search_file`) holds at least one
  // line that `search_file` would report as a match; the search stops at
  // the first. Nothing when the file cannot be opened or read.
  std::optional<bool> file_has_match(const Matcher& matcher, int dir_fd, const char* name);

  // Searches `text`, taken as input read through a buffer in line mode and
  // as input held whole in memory in multi-line mode.
  template <Sink S>
  bool search_text(const Matcher& matcher, std::string_view text, S& sink);

 private:
  // How the NUL test applies to the input.
  enum class Binary : std::uint8_t { Whole, PerBuffer };
  // The bytes to match: a byte-order mark dropped, UTF-16 transcoded into
  // the searcher's buffer, cut at the binary test's limit; nothing when the
  // input is binary before anything could be reported.
  std::optional<std::string_view> prepare_input(std::string_view data, Binary rule, bool multi);
  template <Sink S>
  bool search_bytes(const Matcher& matcher, std::string_view data, Binary rule, S& sink);
  // Calls `f(bytes, rule)` with the contents of the file `name` and returns
  // its answer; false when the file cannot be opened or read.
  // A large file in line mode (`chunked`) goes to `large(fd, size)`
  // instead, which answers like `f` or nothing to have it searched whole.
  template <class F, class G>
  bool with_file(int dir_fd, const char* name, bool chunked, F&& f, G&& large);
  bool has_match(const Matcher& matcher, std::string_view data, Binary rule);
  // Runs the matcher's prefilter over `data` from `from` on into the
  // buffers' list of ends; false when there is none or it failed.
  bool scan_prefilter(const Matcher& matcher, std::string_view data, std::size_t from);
  // A large file in line mode, read in fixed chunks: each chunk is
  // searched up to its last whole line, and the partial line (with the
  // lines before-context may need) is carried into the next. `handler`
  // gets `chunk(region, from, last, shift)` for each region to search from
  // offset `from` on, and `end_chunk(end, keep)` before the bytes from
  // `keep` on move to the front; either answers false to stop. Returns
  // Whole for input that must be searched whole (UTF-16).
  enum class Chunked : std::uint8_t { Done, Failed, Whole };
  template <class H>
  Chunked read_chunks(int fd, std::size_t size, H& handler);

  SearcherOptions options_;
  struct Buffers;
  std::unique_ptr<Buffers> buffers_;
};

// Number of line feeds in `bytes`.
std::size_t count_lines(std::string_view bytes);

}  // namespace corvane::grep
