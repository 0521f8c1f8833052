#include "grep/grep.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <vector>

#include "grep/searcher.h"
#include "grep/walker.h"
#include "util/utf8.h"

namespace corvane::grep {
namespace {

// ---------------------------------------------------------------------------
// Parallel road

// What the workers of one parallel search share.
struct Shared {
  std::mutex mu;
  std::vector<std::vector<FileMatch>> lists;  // one per worker that found anything
  std::atomic<std::uint64_t> matches{0};
  std::atomic<bool> out_of_memory{false};
  std::atomic<bool> fault{false};  // anything else thrown on a worker
};

// One worker's searcher, sink and results. Its results move into the shared
// list once, when the walker destroys the worker's visitor.
class Worker {
 public:
  Worker(Shared& shared, const Matcher& matcher, const SearcherOptions& so, std::uint64_t limit)
      : shared_(shared), matcher_(matcher), searcher_(so), limit_(limit) {
    sink_.collect_context = so.before > 0 || so.after > 0;
  }
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;
  ~Worker() {
    if (found_.empty()) return;
    // The list has room for every worker (reserved as they were made), so
    // this append cannot allocate.
    std::lock_guard lock(shared_.mu);
    shared_.lists.push_back(std::move(found_));
  }

  WalkState visit(const WalkEntry& e) noexcept {
    if (limit_ != 0 && shared_.matches.load() >= limit_) return WalkState::Quit;
    if (e.kind != EntryKind::File) return WalkState::Continue;
    try {
      sink_.clear();
      auto fm = search_file(searcher_, matcher_, e.path, e.parent_fd, e.name.data(), sink_);
      if (!fm) return WalkState::Continue;
      const std::uint64_t count = fm->match_count;
      found_.push_back(std::move(*fm));
      const std::uint64_t before = shared_.matches.fetch_add(count);
      if (limit_ != 0 && before + count >= limit_) return WalkState::Quit;
    } catch (const std::bad_alloc&) {
      shared_.out_of_memory = true;
      return WalkState::Quit;
    } catch (...) {
      shared_.fault = true;
      return WalkState::Quit;
    }
    return WalkState::Continue;
  }

 private:
  Shared& shared_;
  const Matcher& matcher_;
  Searcher searcher_;
  CollectSink sink_;
  std::vector<FileMatch> found_;
  std::uint64_t limit_;
};

std::expected<std::vector<FileMatch>, std::string> search_parallel(const WalkOptions& walk,
                                                                   const Matcher& matcher,
                                                                   const SearcherOptions& so,
                                                                   std::uint64_t limit) {
  Shared shared;
  std::size_t workers = 0;
  auto make = [&]() -> Visitor {
    shared.lists.reserve(++workers);
    auto w = std::make_unique<Worker>(shared, matcher, so, limit);
    return [w = std::move(w)](const WalkEntry& e) { return w->visit(e); };
  };
  auto done = walk_and_search_parallel(walk, make);
  if (!done) return std::unexpected(std::move(done.error()));
  // Failures on a worker thread surface on the calling thread.
  if (shared.out_of_memory) throw std::bad_alloc();
  if (shared.fault) throw std::runtime_error("code search failed on a worker thread");
  std::size_t total = 0;
  for (const auto& l : shared.lists) total += l.size();
  std::vector<FileMatch> out;
  out.reserve(total);
  for (auto& l : shared.lists) std::move(l.begin(), l.end(), std::back_inserter(out));
  std::stable_sort(out.begin(), out.end(), [](const FileMatch& a, const FileMatch& b) {
    return path_less(a.path.native(), b.path.native());
  });
  return out;
}

// ---------------------------------------------------------------------------
// Transform road

// The whole file at `path` into `out`; false when it cannot be read.
bool read_whole(const std::filesystem::path& path, std::string& out) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return false;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  out.clear();
  std::size_t cap = static_cast<std::size_t>(st.st_size) + 1;
  std::size_t len = 0;
  while (true) {
    if (len == cap) cap *= 2;
    out.resize(cap);
    const ssize_t got = ::read(fd, out.data() + len, cap - len);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (got == 0) break;
    len += static_cast<std::size_t>(got);
  }
  out.resize(len);
  return true;
}

std::expected<std::vector<FileMatch>, std::string> search_transformed(
    const WalkOptions& walk, const Matcher& matcher, const SearcherOptions& so,
    std::optional<std::uint64_t> limit, const TransformFn& transform) {
  auto paths = walk_sequential(walk);
  if (!paths) return std::unexpected(std::move(paths.error()));
  Searcher searcher(so);
  CollectSink sink;
  sink.collect_context = so.before > 0 || so.after > 0;
  std::vector<FileMatch> out;
  std::uint64_t total = 0;
  std::string text;
  for (const auto& path : *paths) {
    if (!read_whole(path, text) || !util::is_valid_utf8(text)) continue;
    const std::string searched = transform(text);
    sink.clear();
    if (!searcher.search_text(matcher, searched, sink) || sink.line_matches.empty()) continue;
    FileMatch fm;
    fm.path = path;
    fm.match_count = sink.line_matches.size();
    fm.line_matches = std::exchange(sink.line_matches, {});
    fm.context_lines = std::exchange(sink.context_lines, {});
    total += fm.match_count;
    out.push_back(std::move(fm));
    if (limit && total >= *limit) break;
  }
  return out;
}

// ---------------------------------------------------------------------------
// Rendering

void append_number(std::string& out, std::uint64_t n) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, r.ptr);
}

std::string number(std::uint64_t n) {
  std::string s;
  append_number(s, n);
  return s;
}

// [first, last) of `size` entries after paging.
std::pair<std::size_t, std::size_t> page(std::size_t size, std::uint64_t offset,
                                         std::optional<std::uint64_t> max_results) {
  if (offset >= size) return {size, size};
  const auto first = static_cast<std::size_t>(offset);
  std::size_t last = size;
  if (max_results && *max_results < last - first)
    last = first + static_cast<std::size_t>(*max_results);
  return {first, last};
}

// One output line of content mode, not yet written out.
struct Entry {
  std::uint32_t record;  // index into the display paths
  char sep;              // ':' for a match, '-' for context, 0 for a "--" line
  std::uint64_t line;
  const std::string* text;
};

std::string render_content(const std::vector<FileMatch>& records,
                           const std::vector<std::string>& display, std::string_view pattern,
                           const SearchOptions& o, std::string_view glob, std::uint64_t total,
                           bool capped) {
  std::size_t count = 0;
  for (const auto& r : records) count += r.line_matches.size() + 2 * r.context_lines.size();
  std::vector<Entry> entries;
  entries.reserve(count);
  for (std::size_t ri = 0; ri < records.size(); ++ri) {
    const FileMatch& r = records[ri];
    const auto rec = static_cast<std::uint32_t>(ri);
    if (r.context_lines.empty()) {
      for (const auto& m : r.line_matches) entries.push_back({rec, ':', m.line_number, &m.content});
      continue;
    }
    // Merge both ascending lists by line number; a line that is both keeps
    // its match. A gap between two entries gets a "--" line.
    std::size_t mi = 0, ci = 0;
    bool first = true;
    std::uint64_t prev = 0;
    while (mi < r.line_matches.size() || ci < r.context_lines.size()) {
      Entry e;
      if (ci >= r.context_lines.size() ||
          (mi < r.line_matches.size() &&
           r.line_matches[mi].line_number <= r.context_lines[ci].first)) {
        const auto& m = r.line_matches[mi++];
        if (ci < r.context_lines.size() && r.context_lines[ci].first == m.line_number) ++ci;
        e = {rec, ':', m.line_number, &m.content};
      } else {
        const auto& c = r.context_lines[ci++];
        e = {rec, '-', c.first, &c.second};
      }
      if (!first && e.line > prev + 1) entries.push_back({rec, 0, 0, nullptr});
      entries.push_back(e);
      prev = e.line;
      first = false;
    }
  }
  const auto [lo, hi] = page(entries.size(), o.offset, o.max_results);
  if (lo == hi) {
    std::string s = "No matches for '";
    s.append(pattern);
    s += "' in ";
    s.append(glob);
    s += " files.";
    return s;
  }
  std::string header = "Found " + number(total) + " match(es) for '";
  header.append(pattern);
  header += "'";
  if (capped) header += " (capped at " + number(*o.match_limit) + ")";
  header += ":";
  std::size_t bytes = header.size();
  for (std::size_t i = lo; i < hi; ++i) {
    const Entry& e = entries[i];
    bytes += 1 + (e.sep == 0 ? 2 : 2 + display[e.record].size() + 24 + e.text->size());
  }
  std::string out;
  out.reserve(bytes);
  out += header;
  for (std::size_t i = lo; i < hi; ++i) {
    const Entry& e = entries[i];
    out += '\n';
    if (e.sep == 0) {
      out += "--";
      continue;
    }
    out += "  ";
    out += display[e.record];
    if (o.line_numbers) {
      out += ':';
      append_number(out, e.line);
      out += e.sep;
      out += ' ';
    } else {
      out += "  ";
    }
    out += *e.text;
  }
  return out;
}

std::string render_files(const std::vector<FileMatch>& records,
                         const std::vector<std::string>& display, bool with_count,
                         const SearchOptions& o, bool capped) {
  const auto [lo, hi] = page(records.size(), o.offset, o.max_results);
  if (lo == hi) return "No matching files.";
  std::string out;
  for (std::size_t i = lo; i < hi; ++i) {
    if (i != lo) out += '\n';
    out += display[i];
    if (with_count) {
      out += ':';
      append_number(out, records[i].match_count);
    }
  }
  if (capped) {
    out += "\n\n(results may be incomplete \u2014 hit ";
    append_number(out, *o.match_limit);
    out += " match limit across ";
    append_number(out, records.size());
    out += " files)";
  }
  return out;
}

}  // namespace

std::expected<OutputMode::Value, std::string> OutputMode::from_str(std::string_view text) {
  if (text == "content") return Content;
  if (text == "files_with_matches") return FilesWithMatches;
  if (text == "count") return Count;
  std::string msg = "Invalid output_mode '";
  msg.append(text);
  msg += "'. Use 'content', 'files_with_matches', or 'count'.";
  return std::unexpected(std::move(msg));
}

std::string ripgrep_files(std::span<const std::string> source_dirs, std::string_view pattern,
                          const SearchOptions& o) {
  const auto mode = OutputMode::from_str(o.output_mode.value_or("content"));
  if (!mode) return mode.error();
  const auto matcher = build_matcher(pattern, o.case_insensitive, o.multiline);
  if (!matcher) return matcher.error();
  const std::string_view glob = o.glob.value_or("*");
  const std::string glob_text(glob);

  WalkOptions walk;
  walk.roots = source_dirs;
  if (glob != "*") walk.globs = std::span<const std::string>(&glob_text, 1);
  walk.type_filter = o.type_filter;
  walk.skip_dirs = o.skip_dirs;
  walk.respect_gitignore = o.respect_gitignore;

  SearcherOptions so;
  so.before = o.context_before != 0 ? o.context_before : o.context;
  so.after = o.context_after != 0 ? o.context_after : o.context;
  so.multiline = o.multiline;

  std::expected<std::vector<FileMatch>, std::string> found;
  if (o.transform == nullptr) {
    so.memory_maps = true;
    found = search_parallel(walk, **matcher, so, o.match_limit.value_or(0));
  } else {
    so.memory_maps = false;
    found = search_transformed(walk, **matcher, so, o.match_limit, *o.transform);
  }
  if (!found) return std::move(found.error());
  const std::vector<FileMatch>& records = *found;

  std::uint64_t total = 0;
  for (const auto& r : records) total += r.match_count;
  const bool capped = o.match_limit && total >= *o.match_limit;
  const std::string_view base = source_dirs.empty() ? std::string_view() : source_dirs[0];
  std::vector<std::string> display;
  display.reserve(records.size());
  for (const auto& r : records) display.push_back(relativize(r.path, o.relative_to, base));

  switch (*mode) {
    case OutputMode::FilesWithMatches:
      return render_files(records, display, false, o, capped);
    case OutputMode::Count:
      return render_files(records, display, true, o, capped);
    case OutputMode::Content:
      break;
  }
  return render_content(records, display, pattern, o, glob, total, capped);
}

}  // namespace corvane::grep
