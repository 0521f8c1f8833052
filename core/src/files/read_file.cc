#include "files/read_file.h"

#include <fcntl.h>
#include <re2/re2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <memory>

#include "files/html.h"
#include "grep/lines.h"
#include "grep/pattern_facts.h"
#include "grep/searcher.h"
#include "util/fd.h"
#include "util/mapped_file.h"
#include "util/path.h"
#include "util/pattern_syntax.h"
#include "util/regex.h"
#include "util/regular_file.h"
#include "util/utf8.h"

namespace corvane::files {
namespace {

// ---------------------------------------------------------------------------
// Access check

using util::Fd;

bool metadata_readable(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

std::string joined(const std::string& dir, std::string_view file_path) {
  if (file_path.starts_with('/')) return std::string(file_path);
  std::string out = dir;
  if (!out.ends_with('/')) out.push_back('/');
  out += file_path;
  return out;
}

// The canonical path of the file to read, or nothing when no allowed
// directory admits `file_path`.
std::optional<std::string> resolve(std::string_view file_path,
                                   std::span<const std::string> allowed_dirs) {
  if (file_path.find('\0') != std::string_view::npos) return std::nullopt;
  std::vector<std::string> dirs;
  dirs.reserve(allowed_dirs.size());
  for (const std::string& d : allowed_dirs)
    if (auto c = util::canonical_path(d)) dirs.push_back(std::move(*c));
  for (const std::string& dir : dirs) {
    const auto cand = util::canonical_path(joined(dir, file_path));
    if (cand && util::lies_under(*cand, dir) && metadata_readable(*cand)) return *cand;
  }
  const auto own = util::canonical_path(file_path);
  if (own && metadata_readable(*own)) {
    for (const std::string& dir : dirs)
      if (util::lies_under(*own, dir)) return *own;
  }
  return std::nullopt;
}

// Why opening the checked path failed.
enum class OpenFailure { denied, error };

struct OpenError {
  OpenFailure kind;
  int err;
};

// Opens canonical `path` for reading one component at a time, refusing to
// follow any symbolic link. The canonical path holds none, so a link found
// here was swapped in after the check and is refused. Non-blocking, so a
// FIFO cannot stall the open.
std::expected<Fd, OpenError> open_checked(const std::string& path) {
  if (!path.starts_with('/')) return std::unexpected(OpenError{OpenFailure::denied, ENOENT});
  Fd dir(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return std::unexpected(OpenError{OpenFailure::denied, errno});
  std::size_t pos = 1;
  while (true) {
    const std::size_t slash = path.find('/', pos);
    const std::string name =
        path.substr(pos, slash == std::string::npos ? std::string::npos : slash - pos);
    if (name == "." || name == "..") return std::unexpected(OpenError{OpenFailure::denied, EPERM});
    if (slash == std::string::npos) {
      if (name.empty()) {  // the root itself
        Fd root(::open("/", O_RDONLY | O_CLOEXEC | O_NONBLOCK));
        if (!root) return std::unexpected(OpenError{OpenFailure::error, errno});
        return root;
      }
      Fd file(::openat(dir.get(), name.c_str(),
                       O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
      if (!file) {
        const int e = errno;
        const bool gone = e == ELOOP || e == ENOENT || e == ENOTDIR;
        return std::unexpected(OpenError{gone ? OpenFailure::denied : OpenFailure::error, e});
      }
      return file;
    }
    if (!name.empty()) {
      Fd next(::openat(dir.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!next) return std::unexpected(OpenError{OpenFailure::denied, errno});
      dir = std::move(next);
    }
    pos = slash + 1;
  }
}

// Files at least this large are searched in place through a memory map
// instead of being copied into a new buffer, whose pages would all have
// to be faulted in and filled first.
constexpr std::size_t MAP_AT_LEAST = 256 * 1024;

// Whether regular file `fd` holds more than its first `size` bytes (it grew
// after it reported its size).
bool holds_more_than(int fd, std::size_t size) {
  char byte;
  while (true) {
    const ssize_t r = ::pread(fd, &byte, 1, static_cast<off_t>(size));
    if (r >= 0) return r > 0;
    if (errno != EINTR) return true;  // unknown: let the read find out
  }
}

// ---------------------------------------------------------------------------
// Text helpers

// The lines of `text`: split at "\n", a "\r" before it dropped, no extra
// empty line after a final "\n". Numbered from 1.
std::vector<NumberedLine> split_lines(std::string_view text) {
  std::vector<NumberedLine> lines;
  lines.reserve(text.size() / 32 + 1);  // a guess; counting first costs a pass
  std::size_t start = 0;
  std::uint64_t number = 1;
  while (start < text.size()) {
    const std::size_t nl = text.find('\n', start);
    const std::size_t stop = nl == std::string_view::npos ? text.size() : nl;
    std::string_view line = text.substr(start, stop - start);
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back({number++, line});
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return lines;
}

void append_number(std::string& out, std::uint64_t v) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

// "{:>5}  {}": the number right-aligned in five columns, two spaces, text.
void append_numbered(std::string& out, const NumberedLine& line) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, line.number);
  const auto width = static_cast<std::size_t>(r.ptr - buf);
  if (width < 5) out.append(5 - width, ' ');
  out.append(buf, r.ptr);
  out += "  ";
  out += line.text;
}

std::string match_count_text(const GrepResult& g) {
  std::string out;
  if (g.shown_matches < g.total_matches) {
    out = "showing ";
    append_number(out, g.shown_matches);
    out += " of ";
  }
  append_number(out, g.total_matches);
  out += " matches";
  return out;
}

// `text` cut to `max_chars` bytes at a character boundary with `note`
// appended, when it is longer; unchanged otherwise.
std::string truncated(std::string text, std::optional<std::uint64_t> max_chars,
                      std::string_view note) {
  if (!max_chars || text.size() <= *max_chars) return text;
  text.resize(util::floor_char_boundary(text, static_cast<std::size_t>(*max_chars)));
  text += note;
  return text;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

// The search's header and lines: the header alone without lines.
std::string with_lines(std::string header, const GrepResult& g) {
  for (const std::string& line : g.lines) {
    header.push_back('\n');
    header += line;
  }
  return header;
}

// ---------------------------------------------------------------------------
// Modes

// Searching consecutive lines as one block finds the same lines as searching
// them one by one when no match can cross a line feed (never_nl), ^ and $
// hold at every line's ends (multi-line mode), and the pattern cannot undo
// that or look at the whole text's ends: so no \A, \z, \C (any byte) and no
// flag group that clears a flag.
bool block_search_is_exact(std::string_view p) {
  util::PatternReader r(p);
  std::size_t i = 0;
  while (i < p.size()) {
    if (p[i] == '(' && i + 1 < p.size() && p[i + 1] == '?') {
      const util::GroupFlags g = r.group_flags(i);
      if (g.run.find('-') != std::string_view::npos) return false;  // clears a flag
      i = g.end;
      continue;
    }
    const util::PatternToken t = r.next(i);
    if (t.kind == util::PatternToken::Kind::Escape &&
        (t.letter == 'A' || t.letter == 'z' || t.letter == 'C')) {
      return false;
    }
    i = t.end;
  }
  return true;
}

}  // namespace

GrepPattern::GrepPattern() = default;
GrepPattern::GrepPattern(GrepPattern&&) noexcept = default;
GrepPattern& GrepPattern::operator=(GrepPattern&&) noexcept = default;
GrepPattern::~GrepPattern() = default;

std::expected<GrepPattern, std::string> compile_grep(std::string_view grep) {
  const util::RegexSource source(grep);
  auto re = source.compile();
  if (!re) return std::unexpected("Error: invalid grep pattern: " + re.error());
  GrepPattern g;
  g.line = std::move(*re);
  const grep::RequiredLiteral lit = grep::required_literal(grep);
  g.literal = util::LiteralFinder(lit.bytes);
  g.literal_is_whole = lit.whole;
  if (block_search_is_exact(grep)) {
    util::RegexFlags flags;
    flags.never_nl = true;
    flags.multi_line = true;
    auto block = source.compile(flags);
    if (block) g.block = std::move(*block);
  }
  return g;
}

namespace {

bool line_matches(const NumberedLine& line, const re2::RE2& re) {
  return RE2::PartialMatch(re2::StringPiece(line.text.data(), line.text.size()), re);
}

// Positions in `lines` of the lines that contain a match. When the lines are
// consecutive pieces of one text separated by single line feeds, and hold
// no carriage return (which a line drops before its line feed), the block
// form searches them in one pass and each line it finds is checked on its
// own; otherwise every line is matched alone.
std::vector<std::size_t> matching_lines(std::span<const NumberedLine> lines, const GrepPattern& p) {
  std::vector<std::size_t> hits;
  if (lines.empty()) return hits;
  bool block = p.block != nullptr;
  for (std::size_t i = 1; block && i < lines.size(); ++i) {
    const std::string_view prev = lines[i - 1].text;
    block =
        lines[i].text.data() == prev.data() + prev.size() + 1 && prev.data()[prev.size()] == '\n';
  }
  const char* const first = lines.front().text.data();
  const std::string_view all =
      block ? std::string_view(first, static_cast<std::size_t>(lines.back().text.data() +
                                                               lines.back().text.size() - first))
            : std::string_view();
  if (block && all.find('\r') != std::string_view::npos) block = false;
  if (!block) {
    for (std::size_t i = 0; i < lines.size(); ++i)
      if (line_matches(lines[i], *p.line)) hits.push_back(i);
    return hits;
  }
  const re2::StringPiece text(all.data(), all.size());
  re2::StringPiece m;
  std::size_t k = 0;  // the line the search starts in
  while (k < lines.size()) {
    const auto from = static_cast<std::size_t>(lines[k].text.data() - first);
    if (!p.block->Match(text, from, all.size(), RE2::UNANCHORED, &m, 1)) break;
    // No match crosses a line feed, so its end lies in the line it matched.
    const auto end = static_cast<std::size_t>(m.data() + m.size() - first);
    while (static_cast<std::size_t>(lines[k].text.data() + lines[k].text.size() - first) < end) ++k;
    if (line_matches(lines[k], *p.line)) hits.push_back(k);
    ++k;
  }
  return hits;
}

// The first `max_matches` of `total` hits (all without it), at the line
// positions `position(m)` (ascending), each opening a window of `context`
// lines either side within `lines` lines; windows that overlap or touch are
// merged. `emit(g, first, start, end)` appends the lines start..end of each
// window (`first`: its first hit) to `g.lines`, after a "--" between windows.
template <class Position, class Emit>
GrepResult merged_windows(std::size_t total, Position position, std::uint64_t lines,
                          std::uint64_t context, std::optional<std::uint64_t> max_matches,
                          Emit emit) {
  GrepResult g;
  g.total_matches = total;
  const std::uint64_t shown = max_matches ? std::min<std::uint64_t>(*max_matches, total) : total;
  g.shown_matches = shown;
  grep::merge_windows(static_cast<std::size_t>(shown), position, lines, context,
                      [&](std::size_t first, std::size_t, std::uint64_t start, std::uint64_t end) {
                        if (!g.lines.empty()) g.lines.emplace_back("--");
                        emit(g, first, start, end);
                      });
  return g;
}

// The search's result for the matching positions `hits` (ascending).
GrepResult windows(std::span<const NumberedLine> lines, const std::vector<std::size_t>& hits,
                   std::uint64_t context, std::optional<std::uint64_t> max_matches) {
  return merged_windows(
      hits.size(), [&](std::size_t m) { return hits[m]; }, lines.size(), context, max_matches,
      [&](GrepResult& g, std::size_t, std::uint64_t start, std::uint64_t end) {
        for (auto k = static_cast<std::size_t>(start); k < end; ++k) {
          std::string line;
          append_numbered(line, lines[k]);
          g.lines.push_back(std::move(line));
        }
      });
}

// ---------------------------------------------------------------------------
// Search over one text without splitting it into lines

// The offset just past the line feed that ends the line starting at `from`
// in `s`, or the size of `s` when that line is the last.
std::size_t next_line_start(std::string_view s, std::size_t from) {
  const void* nl = std::memchr(s.data() + from, '\n', s.size() - from);
  return nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - s.data()) + 1 : s.size();
}

// The end of the line starting at `from` in `s`: its line feed, or the end.
std::size_t line_end(std::string_view s, std::size_t from) {
  const void* nl = std::memchr(s.data() + from, '\n', s.size() - from);
  return nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - s.data()) : s.size();
}

// The offset just past the `k`th line feed from `from` in `s`, or the size
// of `s` when it holds fewer. Whole stretches are counted with the vector
// counter; only the last is walked line by line.
std::size_t skip_lines(std::string_view s, std::size_t from, std::uint64_t k) {
  constexpr std::size_t STRETCH = 64 * 1024;
  while (k > 0 && from < s.size()) {
    const std::string_view part = s.substr(from, STRETCH);
    const std::uint64_t n = grep::count_lines(part);
    if (n < k) {
      k -= n;
      from += part.size();
      continue;
    }
    for (; k > 0; --k) from = next_line_start(s, from);
  }
  return from;
}

// A matching line of a block: its position among the block's lines and the
// offset of its first byte.
struct BlockHit {
  std::uint64_t index;
  std::size_t offset;
};

// The matching lines of `block`, consecutive lines joined by single line
// feeds and holding no carriage return, found with the block form in one
// pass; each line it finds is checked on its own. Line positions come from
// counting line feeds between hits, so lines without a match are never
// looked at one by one.
std::vector<BlockHit> block_hits(std::string_view block, const GrepPattern& p) {
  std::vector<BlockHit> hits;
  const re2::StringPiece text(block.data(), block.size());
  re2::StringPiece m;
  std::size_t from = 0;     // where the search starts: a line's first byte
  std::size_t counted = 0;  // line feeds before this offset are counted
  std::uint64_t index = 0;  // the line `counted` lies in
  while (p.block->Match(text, from, block.size(), RE2::UNANCHORED, &m, 1)) {
    // No match crosses a line feed, so its end lies in the line it matched.
    const auto end = static_cast<std::size_t>(m.data() + m.size() - block.data());
    const void* nl = end > from ? ::memrchr(block.data() + from, '\n', end - from) : nullptr;
    const std::size_t start =
        nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - block.data()) + 1 : from;
    index += grep::count_lines(block.substr(counted, start - counted));
    counted = start;
    const std::size_t stop = line_end(block, end);
    if (RE2::PartialMatch(re2::StringPiece(block.data() + start, stop - start), *p.line))
      hits.push_back({index, start});
    if (stop == block.size()) break;
    from = stop + 1;
  }
  return hits;
}

// The text of the line from `start` to `stop` in `block`: a carriage
// return before the line feed that ends it is dropped.
std::string_view line_text(std::string_view block, std::size_t start, std::size_t stop) {
  std::string_view line = block.substr(start, stop - start);
  if (stop < block.size() && line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

// The matching lines of `block`, consecutive lines joined by single line
// feeds, found through the literal every match contains: only the lines
// holding it are matched, each on its own.
std::vector<BlockHit> literal_hits(std::string_view block, const GrepPattern& p) {
  std::vector<BlockHit> hits;
  const std::string_view lit = p.literal.needle();
  std::size_t from = 0;     // where the search starts: a line's first byte
  std::size_t counted = 0;  // line feeds before this offset are counted
  std::uint64_t index = 0;  // the line `counted` lies in
  while (from < block.size()) {
    const std::size_t at = p.literal.find(block, from);
    if (at == std::string_view::npos) break;
    const void* nl = at > from ? ::memrchr(block.data() + from, '\n', at - from) : nullptr;
    const std::size_t start =
        nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - block.data()) + 1 : from;
    index += grep::count_lines(block.substr(counted, start - counted));
    counted = start;
    const std::size_t stop = line_end(block, at);
    const std::string_view line = line_text(block, start, stop);
    // A literal that ran into a dropped carriage return is not in the line.
    if (p.literal_is_whole ? line.find(lit) != std::string_view::npos
                           : RE2::PartialMatch(re2::StringPiece(line.data(), line.size()), *p.line))
      hits.push_back({index, start});
    if (stop == block.size()) break;
    from = stop + 1;
  }
  return hits;
}

// The search's result over `block` (`count` lines, the first numbered
// `first_number`) for the matching lines `hits` (ascending); the same as
// `windows` over the block's lines.
GrepResult block_windows(std::string_view block, std::uint64_t count, std::uint64_t first_number,
                         const std::vector<BlockHit>& hits, std::uint64_t context,
                         std::optional<std::uint64_t> max_matches) {
  return merged_windows(
      hits.size(), [&](std::size_t m) { return hits[m].index; }, count, context, max_matches,
      [&](GrepResult& g, std::size_t first, std::uint64_t start, std::uint64_t end) {
        // Back from the first hit to the window's first line: every step
        // stays inside the window, so the walks of all windows cover the
        // text once.
        const BlockHit& anchor = hits[first];
        std::size_t off = anchor.offset;
        for (std::uint64_t k = anchor.index; k > start; --k) {
          const void* nl = off > 1 ? ::memrchr(block.data(), '\n', off - 1) : nullptr;
          off = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - block.data()) + 1 : 0;
        }
        for (std::uint64_t k = start; k < end; ++k) {
          const std::size_t stop = line_end(block, off);
          std::string line;
          append_numbered(line, {first_number + k, line_text(block, off, stop)});
          g.lines.push_back(std::move(line));
          off = stop + 1;
        }
      });
}

// The number of lines of `text`.
std::uint64_t line_count(std::string_view text) {
  return grep::count_lines(text) + (!text.empty() && !text.ends_with('\n') ? 1 : 0);
}

// The search of lines `start` to `end` (from 1, inclusive; `end` at most
// the number of lines of `text`) straight over the text, or nothing when
// the pattern or the text needs the line-by-line road.
std::optional<GrepResult> grep_text(std::string_view text, std::uint64_t start, std::uint64_t end,
                                    const GrepPattern& p, std::uint64_t context,
                                    std::optional<std::uint64_t> max_matches) {
  // A short literal recurs too often to pay for a line-by-line check.
  const bool by_literal = p.literal.needle().size() >= 3;
  if (!by_literal && !p.block) return std::nullopt;
  if (end < start) return GrepResult{};
  const std::size_t begin = skip_lines(text, 0, start - 1);
  std::size_t stop = line_end(text, skip_lines(text, begin, end - start));
  // The last line drops the carriage return before its line feed too.
  if (stop < text.size() && stop > begin && text[stop - 1] == '\r') --stop;
  const std::string_view block = text.substr(begin, stop - begin);
  const std::uint64_t count = end - start + 1;
  if (by_literal)
    return block_windows(block, count, start, literal_hits(block, p), context, max_matches);
  // A line drops the carriage return before its line feed, which the block
  // form would still see.
  if (std::memchr(block.data(), '\r', block.size())) return std::nullopt;
  return block_windows(block, count, start, block_hits(block, p), context, max_matches);
}

std::string not_found(std::string_view file_path) {
  std::string out = "Error: file not found or access denied: ";
  out += file_path;
  return out;
}

bool is_ascii_alnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

std::string section_mode(std::string_view file_path, std::string_view text,
                         const ReadFileOptions& o) {
  const std::string id(*o.section);
  const std::string needle = "id=\"" + id + "\"";
  // glibc's memmem stays linear for any needle, where a naive find costs the
  // needle's length at every place its first bytes recur.
  const void* hit = ::memmem(text.data(), text.size(), needle.data(), needle.size());
  const std::size_t at = hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - text.data())
                             : std::string_view::npos;
  const std::size_t lt =
      at == std::string_view::npos || at == 0 ? std::string_view::npos : text.rfind('<', at - 1);
  std::size_t name_len = 0;
  if (lt != std::string_view::npos) {
    while (lt + 1 + name_len < text.size()) {
      const char c = text[lt + 1 + name_len];
      if (!(is_ascii_alnum(c) || c == '-' || c == '_')) break;
      ++name_len;
    }
  }
  if (lt == std::string_view::npos || name_len == 0)
    return "Error: section '" + id + "' not found in " + std::string(file_path);
  const std::string_view name = text.substr(lt + 1, name_len);

  // The element ends where the nesting depth of its own tag name returns to
  // 0; comparisons are exact and case-sensitive.
  std::size_t end = text.size();
  std::uint64_t depth = 0;
  for (std::size_t i = lt; i < text.size();) {
    if (text[i] != '<') {
      ++i;
      continue;
    }
    const std::string_view rest = text.substr(i + 1);
    if (rest.starts_with(name) &&
        (rest.size() == name.size() || !is_ascii_alnum(rest[name.size()]))) {
      ++depth;
      i += 1 + name.size();
    } else if (rest.starts_with('/') && rest.substr(1).starts_with(name) &&
               rest.size() > name.size() + 1 && rest[name.size() + 1] == '>') {
      i += 3 + name.size();
      if (depth > 0) --depth;
      if (depth == 0) {
        end = i;
        break;
      }
    } else {
      ++i;
    }
  }
  std::string section(text.substr(lt, end - lt));
  if (o.html) section = html::html_to_text_impl(section);

  const std::string max = o.max_chars ? std::to_string(*o.max_chars) : std::string();
  if (!o.grep)
    return truncated(std::move(section), o.max_chars, "\n\n[... truncated at " + max + " chars]");

  auto re = compile_grep(*o.grep);
  if (!re) return re.error();
  const auto lines = split_lines(section);
  const GrepResult g = grep_lines(lines, *re, o.grep_context.value_or(2), o.max_matches);
  std::string header = std::string(file_path) + "  section '" + id + "'  (" + match_count_text(g) +
                       " in " + std::to_string(lines.size()) + " lines)";
  return truncated(with_lines(std::move(header), g), o.max_chars,
                   "\n\n[... truncated at " + max + " chars \u2014 " +
                       std::to_string(g.total_matches) + " matches total]");
}

std::string rows_mode(std::string_view text, const ReadFileOptions& o) {
  const auto lines = split_lines(text);
  const auto [first, last] = *o.rows;
  std::string out(lines.empty() ? std::string_view() : lines[0].text);
  out.push_back('\n');
  const std::uint64_t begin = saturating_add(first, 1);
  const std::uint64_t stop = std::min<std::uint64_t>(saturating_add(last, 2), lines.size());
  for (std::uint64_t i = begin; i < stop; ++i) {
    if (i > begin) out.push_back('\n');
    out += lines[static_cast<std::size_t>(i)].text;
  }
  out += "\n\n[rows ";
  append_number(out, first);
  out.push_back('-');
  append_number(out, last);
  out += " of ";
  append_number(out, lines.empty() ? 0 : lines.size() - 1);
  out += " total]";
  const std::string max = o.max_chars ? std::to_string(*o.max_chars) : std::string();
  return truncated(std::move(out), o.max_chars, "\n\n[... truncated at " + max + " chars]");
}

std::string lines_mode(std::string_view file_path, std::string_view raw, const ReadFileOptions& o) {
  std::string converted;
  std::string_view text = raw;
  if (o.html) {
    converted = html::html_to_text_impl(raw);
    text = converted;
  }
  const std::uint64_t start = std::max<std::uint64_t>(o.start_line.value_or(1), 1);
  const std::string max = o.max_chars ? std::to_string(*o.max_chars) : std::string();

  if (o.grep) {
    auto re = compile_grep(*o.grep);
    if (!re) return re.error();
    const std::uint64_t n = line_count(text);
    const std::uint64_t end = o.end_line ? std::min(*o.end_line, n) : n;
    const std::uint64_t context = o.grep_context.value_or(2);
    std::optional<GrepResult> fast = grep_text(text, start, end, *re, context, o.max_matches);
    if (!fast) {
      const auto lines = split_lines(text);
      const std::span<const NumberedLine> range =
          end < start
              ? std::span<const NumberedLine>()
              : std::span<const NumberedLine>(lines).subspan(
                    static_cast<std::size_t>(start - 1), static_cast<std::size_t>(end - start + 1));
      fast = grep_lines(range, *re, context, o.max_matches);
    }
    const GrepResult& g = *fast;
    std::string header = std::string(file_path) + "  (" + match_count_text(g) + " in " +
                         std::to_string(n) + " lines)";
    return truncated(with_lines(std::move(header), g), o.max_chars,
                     "\n\n[... truncated at " + max + " chars \u2014 " +
                         std::to_string(g.total_matches) + " matches, " +
                         std::to_string(text.size()) + " chars total]");
  }

  const auto lines = split_lines(text);
  const std::uint64_t n = lines.size();
  const std::uint64_t end = o.end_line ? std::min(*o.end_line, n) : n;
  const std::span<const NumberedLine> range =
      end < start
          ? std::span<const NumberedLine>()
          : std::span<const NumberedLine>(lines).subspan(static_cast<std::size_t>(start - 1),
                                                         static_cast<std::size_t>(end - start + 1));
  std::string out(file_path);
  if (!o.start_line && !o.end_line) {
    out += "  (";
    append_number(out, n);
    out += " lines)";
  } else {
    out.push_back(':');
    append_number(out, start);
    out.push_back('-');
    append_number(out, end);
    out += "  (";
    append_number(out, range.size());
    out += " of ";
    append_number(out, n);
    out += " lines)";
  }
  out.push_back('\n');
  // Past the budget the rest would only be cut away again: stop there.
  const std::size_t budget =
      o.max_chars ? static_cast<std::size_t>(std::min<std::uint64_t>(*o.max_chars, SIZE_MAX - 1))
                  : SIZE_MAX - 1;
  std::size_t bytes = 0;
  for (const NumberedLine& l : range) {
    bytes += l.text.size() + 8;
    if (bytes > budget) break;
  }
  out.reserve(out.size() + bytes + 1);
  bool first = true;
  for (const NumberedLine& l : range) {
    if (!first) out.push_back('\n');
    first = false;
    append_numbered(out, l);
    if (out.size() > budget) break;
  }
  return truncated(
      std::move(out), o.max_chars,
      "\n\n[... truncated at " + max + " chars \u2014 " + std::to_string(text.size()) + " total]");
}

// The result of reading `raw`, the file's whole content, as `options` ask.
std::string read_text(std::string_view file_path, std::string_view raw,
                      const ReadFileOptions& options) {
  if (!util::is_valid_utf8(raw)) return "Error reading file: stream did not contain valid UTF-8";
  std::string transformed;
  std::string_view text = raw;
  if (options.transform) {
    transformed = options.transform(raw);
    text = transformed;
  }
  if (options.section) return section_mode(file_path, text, options);
  if (options.rows) return rows_mode(text, options);
  return lines_mode(file_path, text, options);
}

}  // namespace

GrepResult grep_lines(std::span<const NumberedLine> lines, const GrepPattern& pattern,
                      std::uint64_t context, std::optional<std::uint64_t> max_matches) {
  return windows(lines, matching_lines(lines, pattern), context, max_matches);
}

std::string read_file(std::string_view file_path, std::span<const std::string> allowed_dirs,
                      const ReadFileOptions& options) {
  const auto path = resolve(file_path, allowed_dirs);
  if (!path) return not_found(file_path);
  auto fd = open_checked(*path);
  if (!fd) {
    if (fd.error().kind == OpenFailure::denied) return not_found(file_path);
    return "Error reading file: " + std::string(std::strerror(fd.error().err));
  }
  auto file = util::RegularFile::adopt(std::move(*fd));
  if (!file) return "Error reading file: " + file.error();
  // A large file is read in place. A file that shrinks meanwhile reads as
  // zeros past its new end, so then it is read again the ordinary way; one
  // that grew since it reported its size is read to its end that way too.
  if (file->size() >= MAP_AT_LEAST) {
    util::MappedFile map;
    if (map.map(file->fd(), file->size()) && !holds_more_than(file->fd(), file->size())) {
      std::string out = read_text(file_path, map.view(), options);
      if (!map.truncated()) return out;
    }
  }
  std::string data;
  if (auto r = file->read_into(data); !r) return "Error reading file: " + r.error();
  return read_text(file_path, data, options);
}

}  // namespace corvane::files
