#include "grep/grep.h"

#include <fcntl.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <tuple>
#include <vector>

#include "grep/searcher.h"
#include "util/path.h"
#include "util/regular_file.h"
#include "util/utf8.h"
#include "walk/walker.h"

namespace corvane::grep {

using util::relativize;
using walk::EntryKind;
using walk::Visitor;
using walk::walk_and_search_parallel;
using walk::walk_sequential;
using walk::WalkEntry;
using walk::WalkOptions;
using walk::WalkState;

namespace {

// How much of each file a search keeps: its rendered texts, its counts, or
// only whether it has a match (its count then reads 1).
enum class Keep : std::uint8_t { Texts, Counts, Exists };

// A file's rendered content lines (see RenderSink).
struct Texts {
  std::string text;
  std::vector<std::size_t> starts;  // where each entry of `text` begins
};

// One file with matches. A search that keeps texts holds the file's
// rendered content lines; a counting search records only how many content
// lines the file renders to, and the texts of the files on the shown page
// are searched again at rendering.
struct Hit {
  const char* path = nullptr;  // in its list's blocks, followed by a NUL
  std::uint32_t path_size = 0;
  bool plain = false;  // util::is_plain_path
  std::uint64_t match_count = 0;
  std::uint64_t entries = 0;
};

// A list of trivially copyable records in blocks of N that never move or
// grow once made.
template <class T, std::size_t N>
class BlockList {
 public:
  void push_back(const T& v) {
    if (size_ % N == 0) blocks_.push_back(std::make_unique<T[]>(N));
    blocks_.back()[size_ % N] = v;
    ++size_;
  }
  const T& operator[](std::size_t i) const { return blocks_[i / N][i % N]; }
  const T& back() const { return (*this)[size_ - 1]; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

 private:
  std::vector<std::unique_ptr<T[]>> blocks_;
  std::size_t size_ = 0;
};

// The hits of one worker (or of the transform road), in the order found.
// Paths lie back to back in blocks of a fixed size, each followed by a NUL,
// so a hit costs its path's bytes and a small record rather than a string
// and a heap block of its own: over tens of thousands of hits the list is
// most of a search's memory. Blocks are never moved or grown, so a list
// holds no spare capacity beyond its last blocks and leaves no freed
// copies behind in the worker's allocator arena.
struct HitList {
  static constexpr std::size_t PATH_BLOCK = 32 * 1024;
  std::vector<std::unique_ptr<char[]>> blocks;
  char* free_at = nullptr;  // the unused end of the last block
  std::size_t free_size = 0;
  BlockList<Hit, 1024> hits;
  std::vector<Texts> texts;  // by hit, when texts are kept

  void add(std::string_view path, std::uint64_t match_count, std::uint64_t entries) {
    if (free_size < path.size() + 1) {
      // A path longer than a block gets one of its own.
      const std::size_t n = std::max(PATH_BLOCK, path.size() + 1);
      blocks.push_back(std::make_unique_for_overwrite<char[]>(n));
      free_at = blocks.back().get();
      free_size = n;
    }
    Hit h;
    h.path = free_at;
    h.path_size = static_cast<std::uint32_t>(path.size());
    h.plain = util::is_plain_path(path);
    h.match_count = match_count;
    h.entries = entries;
    std::memcpy(free_at, path.data(), path.size());
    free_at[path.size()] = '\0';
    free_at += path.size() + 1;
    free_size -= path.size() + 1;
    hits.push_back(h);
  }
  // With the texts of `sink`, copied to their size rather than moved: the
  // sink's buffers keep their capacity for the next file, and a hit holds
  // no slack.
  void add(std::string_view path, const RenderSink& sink) {
    texts.push_back(Texts{sink.text, sink.starts});
    add(path, sink.matches, sink.starts.size());
  }
  static std::string_view path(const Hit& h) { return {h.path, h.path_size}; }
  static const char* c_path(const Hit& h) { return h.path; }
};

// Every hit of a search, in the order shown: `order` names each by its
// list and its index there.
struct Found {
  struct Ref {
    std::uint32_t list;
    std::uint32_t index;
  };
  std::vector<HitList> lists;
  std::vector<Ref> order;

  std::size_t size() const { return order.size(); }
  const Hit& hit(std::size_t k) const { return lists[order[k].list].hits[order[k].index]; }
  std::string_view path(std::size_t k) const { return lists[order[k].list].path(hit(k)); }
  const char* c_path(std::size_t k) const { return lists[order[k].list].c_path(hit(k)); }
  // The kept texts of the k-th hit; only when texts were kept.
  Texts& texts(std::size_t k) { return lists[order[k].list].texts[order[k].index]; }
};

// Code search's texts for a walk that cannot start.
std::string walk_error_text(const walk::WalkError& e) {
  switch (e.kind) {
    case walk::WalkError::Kind::NoRoots:
      return "No source directories provided.";
    case walk::WalkError::Kind::UnknownType:
      return "Unknown file type '" + e.subject + "': not a type of the built-in type table";
    case walk::WalkError::Kind::InvalidGlob:
      return "Invalid glob '" + e.subject + "': " + e.detail;
    case walk::WalkError::Kind::GlobBuild:
      return "Glob build error: " + e.detail;
  }
  return e.detail;
}

// A content result at least this large gives the memory of its per-file
// texts back to the system.
constexpr std::size_t TRIM_AFTER = 32u << 20;

// ---------------------------------------------------------------------------
// Parallel road

// What the workers of one parallel search share.
struct Shared {
  std::mutex mu;
  std::vector<HitList> lists;  // one per worker that found anything
  std::atomic<std::uint64_t> matches{0};
  std::atomic<bool> out_of_memory{false};
  std::atomic<bool> fault{false};  // anything else thrown on a worker
};

// One worker's searcher, sinks and results. Its results move into the
// shared list once, when the walker destroys the worker's visitor.
class Worker {
 public:
  Worker(Shared& shared, const Matcher& matcher, const SearcherOptions& so, std::uint64_t limit,
         Keep keep, const DisplayPath& display, bool line_numbers)
      : shared_(shared), matcher_(matcher), searcher_(so), limit_(limit), keep_(keep) {
    render_.display = &display;
    render_.line_numbers = line_numbers;
  }
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;
  ~Worker() {
    if (found_.hits.empty()) return;
    // The list has room for every worker (reserved as they were made), so
    // this append cannot allocate.
    std::lock_guard lock(shared_.mu);
    shared_.lists.push_back(std::move(found_));
  }

  WalkState visit(const WalkEntry& e) noexcept {
    if (limit_ != 0 && shared_.matches.load() >= limit_) return WalkState::Quit;
    if (e.kind != EntryKind::File) return WalkState::Continue;
    try {
      std::uint64_t count = 0;
      if (keep_ == Keep::Texts) {
        render_.reset(e.path);
        if (!searcher_.search_file(matcher_, e.parent_fd, e.name.data(), render_) ||
            render_.matches == 0) {
          return WalkState::Continue;
        }
        count = render_.matches;
        found_.add(e.path, render_);
      } else if (keep_ == Keep::Exists) {
        const auto found = searcher_.file_has_match(matcher_, e.parent_fd, e.name.data());
        if (!found || !*found) return WalkState::Continue;
        count = 1;
        found_.add(e.path, 1, 0);
      } else {
        count_.clear();
        if (!searcher_.search_file(matcher_, e.parent_fd, e.name.data(), count_) ||
            count_.matches == 0) {
          return WalkState::Continue;
        }
        count = count_.matches;
        found_.add(e.path, count_.matches, count_.entries);
      }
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
  RenderSink render_;
  CountSink count_;
  HitList found_;
  std::uint64_t limit_;
  Keep keep_;
};

// The hits of all lists in path order; equal paths (from overlapping
// roots) keep the order of their lists and their order within them.
std::vector<Found::Ref> sorted_order(const std::vector<HitList>& lists) {
  std::vector<Found::Ref> order;
  std::size_t total = 0;
  for (const auto& l : lists) total += l.hits.size();
  order.reserve(total);
  bool plain = true;
  for (std::uint32_t l = 0; l < lists.size(); ++l) {
    for (std::uint32_t i = 0; i < lists[l].hits.size(); ++i) {
      order.push_back(Found::Ref{l, i});
      plain = plain && lists[l].hits[i].plain;
    }
  }
  auto path = [&](Found::Ref r) { return lists[r.list].path(lists[r.list].hits[r.index]); };
  auto tie = [](Found::Ref a, Found::Ref b) {
    return a.list != b.list ? a.list < b.list : a.index < b.index;
  };
  if (plain) {
    // Walked paths are nearly always plain, and then compare as bytes.
    std::sort(order.begin(), order.end(), [&](Found::Ref a, Found::Ref b) {
      const int c = util::compare_plain_paths(path(a), path(b));
      return c != 0 ? c < 0 : tie(a, b);
    });
    return order;
  }
  // Otherwise each path is split into its components once, for a sort key
  // kept back to back with the others.
  std::string keys;
  std::vector<std::pair<std::size_t, std::size_t>> spans;  // by position in `order`
  spans.reserve(total);
  for (const Found::Ref r : order) {
    const std::size_t at = keys.size();
    keys += util::path_sort_key(path(r));
    spans.emplace_back(at, keys.size() - at);
  }
  std::vector<std::uint32_t> by(total);
  for (std::uint32_t k = 0; k < total; ++k) by[k] = k;
  std::sort(by.begin(), by.end(), [&](std::uint32_t a, std::uint32_t b) {
    const int c = std::string_view(keys)
                      .substr(spans[a].first, spans[a].second)
                      .compare(std::string_view(keys).substr(spans[b].first, spans[b].second));
    return c != 0 ? c < 0 : tie(order[a], order[b]);
  });
  std::vector<Found::Ref> out;
  out.reserve(total);
  for (const std::uint32_t k : by) out.push_back(order[k]);
  return out;
}

std::expected<Found, std::string> search_parallel(const WalkOptions& walk, const Matcher& matcher,
                                                  const SearcherOptions& so, std::uint64_t limit,
                                                  Keep keep, const DisplayPath& display,
                                                  bool line_numbers) {
  Shared shared;
  std::size_t workers = 0;
  auto make = [&]() -> Visitor {
    shared.lists.reserve(++workers);
    auto w = std::make_unique<Worker>(shared, matcher, so, limit, keep, display, line_numbers);
    return [w = std::move(w)](const WalkEntry& e) { return w->visit(e); };
  };
  auto done = walk_and_search_parallel(walk, make);
  if (!done) return std::unexpected(walk_error_text(done.error()));
  // Failures on a worker thread surface on the calling thread.
  if (shared.out_of_memory) throw std::bad_alloc();
  if (shared.fault) throw std::runtime_error("code search failed on a worker thread");
  Found found;
  found.lists = std::move(shared.lists);
  found.order = sorted_order(found.lists);
  return found;
}

// ---------------------------------------------------------------------------
// Transform road

// The whole file at `path` into `out` (a buffer reused between files),
// read to its end; false when it cannot be read.
bool read_whole(const std::filesystem::path& path, std::string& out) {
  auto file = util::RegularFile::open(AT_FDCWD, path.c_str());
  return file && file->read_into(out).has_value();
}

// The transform is called once per readable file, so texts are kept here
// (they cannot be searched again later) unless only counts are needed.
std::expected<Found, std::string> search_transformed(
    const WalkOptions& walk, const Matcher& matcher, const SearcherOptions& so,
    std::optional<std::uint64_t> limit, const TransformFn& transform, Keep keep,
    const DisplayPath& display, bool line_numbers) {
  auto paths = walk_sequential(walk);
  if (!paths) return std::unexpected(walk_error_text(paths.error()));
  Searcher searcher(so);
  RenderSink render;
  render.display = &display;
  render.line_numbers = line_numbers;
  CountSink count;
  HitList out;
  std::uint64_t total = 0;
  std::string text;
  for (const auto& path : *paths) {
    if (!read_whole(path, text) || !util::is_valid_utf8(text)) continue;
    const std::string searched = transform(text);
    if (keep == Keep::Texts) {
      render.reset(path.native());
      if (!searcher.search_text(matcher, searched, render) || render.matches == 0) continue;
      out.add(path.native(), render);
    } else {
      count.clear();
      if (!searcher.search_text(matcher, searched, count) || count.matches == 0) continue;
      out.add(path.native(), count.matches, count.entries);
    }
    total += out.hits.back().match_count;
    if (limit && total >= *limit) break;
  }
  // Walk order.
  Found found;
  found.order.reserve(out.hits.size());
  for (std::uint32_t i = 0; i < out.hits.size(); ++i) found.order.push_back(Found::Ref{0, i});
  found.lists.push_back(std::move(out));
  return found;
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
std::pair<std::uint64_t, std::uint64_t> page(std::uint64_t size, std::uint64_t offset,
                                             std::optional<std::uint64_t> max_results) {
  if (offset >= size) return {size, size};
  std::uint64_t last = size;
  if (max_results && *max_results < last - offset) last = offset + *max_results;
  return {offset, last};
}

// Content mode. With counted hits, the files that reach into the page are
// searched again (with `matcher` and a searcher like the first one's) for
// their texts.
std::string render_content(Found& hits, std::string_view pattern, const SearchOptions& o,
                           std::string_view glob, std::uint64_t total, bool capped, Keep keep,
                           const Matcher& matcher, const SearcherOptions& so,
                           const DisplayPath& display) {
  std::uint64_t all = 0;
  for (const auto& l : hits.lists) {
    for (std::size_t i = 0; i < l.hits.size(); ++i) all += l.hits[i].entries;
  }
  const auto [lo, hi] = page(all, o.offset, o.max_results);
  if (lo == hi) {
    std::string s = "No matches for '";
    s.append(pattern);
    s += "' in ";
    s.append(glob);
    s += " files.";
    return s;
  }
  std::optional<Searcher> searcher;
  RenderSink sink;
  sink.display = &display;
  sink.line_numbers = o.line_numbers;
  // The texts of counted hits, searched again here.
  std::deque<Texts> searched;
  // The part of each record's text inside the page, as [begin, end) of its
  // `text`.
  struct Piece {
    Texts* texts;
    std::size_t begin, end;
  };
  std::vector<Piece> pieces;
  std::uint64_t at = 0;  // entries before the k-th hit
  for (std::size_t k = 0; k < hits.size() && at < hi; at += hits.hit(k).entries, ++k) {
    const Hit& h = hits.hit(k);
    if (at + h.entries <= lo) continue;
    Texts* t = nullptr;
    if (keep == Keep::Counts) {
      if (!searcher) searcher.emplace(so);
      sink.reset(hits.path(k));
      t = &searched.emplace_back();
      if (searcher->search_file(matcher, AT_FDCWD, hits.c_path(k), sink)) {
        t->text = std::move(sink.text);
        t->starts = std::move(sink.starts);
        sink.text.clear();
        sink.starts.clear();
      }
    } else {
      t = &hits.texts(k);
    }
    // A file that changed since it was counted gives what it gives now.
    const std::uint64_t n = std::min<std::uint64_t>(h.entries, t->starts.size());
    const std::uint64_t from = lo > at ? lo - at : 0;
    const std::uint64_t to = std::min(n, hi - at);
    if (from >= to) continue;
    pieces.push_back(
        Piece{t, t->starts[from], to < t->starts.size() ? t->starts[to] : t->text.size()});
  }
  std::string header = "Found " + number(total) + " match(es) for '";
  header.append(pattern);
  header += "'";
  if (capped) header += " (capped at " + number(*o.match_limit) + ")";
  header += ":";
  std::size_t bytes = header.size();
  for (const Piece& p : pieces) bytes += p.end - p.begin;
  std::string out;
  out.reserve(bytes);
  out += header;
  for (const Piece& p : pieces) {
    out.append(p.texts->text, p.begin, p.end - p.begin);
    // Each record's text goes as soon as it is copied, so the hits and the
    // result are not both held whole.
    std::string().swap(p.texts->text);
  }
  return out;
}

std::string render_files(const Found& hits, const DisplayPath& display, bool with_count,
                         const SearchOptions& o, bool capped) {
  const auto [lo, hi] = page(hits.size(), o.offset, o.max_results);
  if (lo == hi) return "No matching files.";
  std::string out;
  for (std::size_t i = lo; i < hi; ++i) {
    if (i != lo) out += '\n';
    out += display.of(hits.path(i));
    if (with_count) {
      out += ':';
      append_number(out, hits.hit(i).match_count);
    }
  }
  if (capped) {
    out += "\n\n(results may be incomplete \u2014 hit ";
    append_number(out, *o.match_limit);
    out += " match limit across ";
    append_number(out, hits.size());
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

  // Texts are kept only where they are shown whole; a page of content
  // lines takes the texts of the files on it afterwards, and the other
  // modes need none.
  Keep keep = Keep::Counts;
  if (*mode == OutputMode::Content && (!o.max_results || o.transform != nullptr)) {
    keep = Keep::Texts;
  }
  // Without a match limit, file names need no counts: a file's search ends
  // at its first match.
  if (*mode == OutputMode::FilesWithMatches && !o.match_limit && o.transform == nullptr) {
    keep = Keep::Exists;
  }
  const std::string_view base = source_dirs.empty() ? std::string_view() : source_dirs[0];
  const DisplayPath display{o.relative_to, base};
  std::expected<Found, std::string> found;
  if (o.transform == nullptr) {
    so.memory_maps = true;
    found = search_parallel(walk, **matcher, so, o.match_limit.value_or(0), keep, display,
                            o.line_numbers);
  } else {
    so.memory_maps = false;
    found = search_transformed(walk, **matcher, so, o.match_limit, *o.transform, keep, display,
                               o.line_numbers);
  }
  if (!found) return std::move(found.error());
  Found& hits = *found;

  std::uint64_t total = 0;
  for (const auto& l : hits.lists) {
    for (std::size_t i = 0; i < l.hits.size(); ++i) total += l.hits[i].match_count;
  }
  const bool capped = o.match_limit && total >= *o.match_limit;

  switch (*mode) {
    case OutputMode::FilesWithMatches:
      return render_files(hits, display, false, o, capped);
    case OutputMode::Count:
      return render_files(hits, display, true, o, capped);
    case OutputMode::Content:
      break;
  }
  so.memory_maps = true;
  std::string out =
      render_content(hits, pattern, o, glob, total, capped, keep, **matcher, so, display);
  hits = Found();
#if defined(__GLIBC__)
  // The per-file texts were freed on the calling thread but allocated on
  // the workers', whose arenas keep freed memory; after a large result hand
  // it back before the caller makes its own copy of the result.
  if (out.size() >= TRIM_AFTER) ::malloc_trim(0);
#endif
  return out;
}

}  // namespace corvane::grep
