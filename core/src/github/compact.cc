#include "github/compact.h"

#include <re2/re2.h>

#include <algorithm>
#include <limits>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "github/document_keys.h"
#include "util/ascii.h"
#include "util/json.h"
#include "util/regex.h"
#include "util/unicode_space.h"
#include "util/utf8.h"

namespace corvane::compact {
namespace {

using util::array_member;
using util::dump_compact;
using util::dump_indented;
using util::Json;
using util::member;
using util::string_member;

// The cache of a cache text: an object, or null (which becomes an object at
// the first write). Text that does not parse, and JSON of any other kind,
// give no cache. A cache text ends at its first NUL byte, as the reader has
// always read it, so a cache that callers kept with one stays their cache.
std::optional<Json> parse_cache(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  auto v = util::parse_json(text->substr(0, text->find('\0')));
  if (!v || !(v->is_object() || v->is_null())) return std::nullopt;
  return std::move(*v);
}

// ---------------------------------------------------------------------------
// Reading members

std::string string_or_empty(const Json& obj, std::string_view key) {
  const std::string* s = string_member(obj, key);
  return s ? *s : std::string();
}

std::uint64_t count_or_zero(const Json& obj, std::string_view key) {
  return util::unsigned_member(obj, key).value_or(0);
}

// A copy of the member, or null when there is none.
Json copy_or_null(const Json& obj, std::string_view key) {
  const Json* v = member(obj, key);
  return v ? *v : Json();
}

bool is_true(const Json& obj, std::string_view key) {
  return util::bool_member(obj, key).value_or(false);
}

bool is_maintainer(const Json& comment) {
  const std::string* a = string_member(comment, keys::AUTHOR_ASSOCIATION);
  return a && (*a == "COLLABORATOR" || *a == "MEMBER" || *a == "OWNER");
}

std::uint64_t line_count(std::string_view text) {
  return static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n')) + 1;
}

// The first `n` lines of `text` joined again with "\n" (a prefix of it), and
// whether more lines follow.
std::string_view first_lines(std::string_view text, std::uint64_t n, bool& more) {
  more = n == 0;
  if (n == 0) return {};
  std::size_t pos = 0;
  for (std::uint64_t k = 1;; ++k) {
    const std::size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) return text;
    if (k == n) {
      more = true;
      return text.substr(0, nl);
    }
    pos = nl + 1;
  }
}

// ---------------------------------------------------------------------------
// The compaction cache

// Takes the next element id, `prefix` and the next element number: `_n` + 1
// (1 when `_n` is not a non-negative integer), written back to `_n`. A null
// cache becomes an object here. None when `_n` is already the largest
// number: the counter cannot go on without coming back to ids that may be
// stored, so the element is not made, as without a cache.
std::optional<std::string> next_element_id(Json& cache, std::string_view prefix) {
  const std::uint64_t last = util::unsigned_member(cache, keys::COUNTER).value_or(0);
  if (last == std::numeric_limits<std::uint64_t>::max()) return std::nullopt;
  cache[keys::COUNTER] = last + 1;
  std::string id(prefix);
  id += std::to_string(last + 1);
  return id;
}

void put_element(Json& cache, std::string_view id, Json element) { cache[id] = std::move(element); }

// The id of a shortened comment's full body. Thread digests store middle
// comments under `comment_<position>` and point at them, so a number whose
// id is already taken is passed over.
std::optional<std::string> shortened_comment_id(Json& cache) {
  for (;;) {
    auto id = next_element_id(cache, keys::element_id::COMMENT_PREFIX);
    if (!id || !cache.contains(*id)) return id;
  }
}

// ---------------------------------------------------------------------------
// Collapsing and shortening one text

struct Patterns {
  std::unique_ptr<RE2> summary;  // SUMMARY_RE
  std::unique_ptr<RE2> lang;     // LANG_RE
};

const Patterns& patterns() {
  static const Patterns P = [] {
    Patterns p;
    p.summary = *util::compile_regex("(?i)</?summary[^>]*>");
    p.lang = *util::compile_regex("^```(\\w*)");
    return p;
  }();
  return P;
}

bool starts_with_nocase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (util::ascii_lower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
  }
  return true;
}

bool is_fence(std::string_view t) { return t.starts_with("```"); }
bool is_details_open(std::string_view t) { return starts_with_nocase(t, "<details"); }
bool is_details_close(std::string_view t) { return starts_with_nocase(t, "</details"); }
bool is_summary(std::string_view t) { return starts_with_nocase(t, "<summary"); }

// Cheap test that spares the line split for texts that hold neither a fence
// nor a details tag anywhere.
bool might_collapse(std::string_view text) {
  if (text.find("```") != std::string_view::npos) return true;
  for (std::size_t p = text.find('<'); p != std::string_view::npos; p = text.find('<', p + 1)) {
    if (starts_with_nocase(text.substr(p), "<details")) return true;
  }
  return false;
}

// Reads the lines of a text front to back without storing them. Copying a
// reader saves its place, so a look ahead can be undone.
class LineReader {
 public:
  explicit LineReader(std::string_view text) : text_(text) {}

  // The next line (without its line feed); false past the last line. A text
  // that ends with a line feed has an empty last line.
  bool next(std::string_view& line) {
    if (done_) return false;
    const std::size_t nl = text_.find('\n', pos_);
    if (nl == std::string_view::npos) {
      line = text_.substr(pos_);
      done_ = true;
    } else {
      line = text_.substr(pos_, nl - pos_);
      pos_ = nl + 1;
    }
    return true;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
  bool done_ = false;
};

// The slice of the text from `begin` up to `end`; consecutive lines of a
// text joined again with "\n" are exactly such a slice.
std::string_view span(const char* begin, const char* end) {
  return {begin, static_cast<std::size_t>(end - begin)};
}

const char* end_of(std::string_view line) { return line.data() + line.size(); }

// Writes lines joined with "\n" into one text.
class LineWriter {
 public:
  explicit LineWriter(std::size_t capacity) { out_.reserve(capacity); }

  void emit(std::string_view piece) {
    if (!first_) out_ += '\n';
    first_ = false;
    out_ += piece;
  }

  std::string take() { return std::move(out_); }

 private:
  std::string out_;
  bool first_ = true;
};

// The details section whose opening line `reader` has just read, when it has
// at least 4 inner lines: writes one placeholder line for it (and stores the
// inner lines as a `details` element with a cache), moves `reader` past the
// closing line (or to the end) and returns true. A shorter section writes
// nothing, leaves `reader` where it was and returns false.
bool collapse_details(LineReader& reader, Json* cache, LineWriter& out) {
  LineReader scan = reader;
  std::string_view l;
  std::size_t inner = 0;
  const char* inner_begin = nullptr;
  const char* inner_end = nullptr;
  std::string summary;
  while (scan.next(l)) {
    const std::string_view tl = util::trim_white_space(l);
    if (summary.empty() && is_summary(tl)) {
      std::string s(tl);
      RE2::GlobalReplace(&s, *patterns().summary, "");
      summary = util::trim_white_space(s);
    }
    if (is_details_close(tl)) break;
    if (inner++ == 0) inner_begin = l.data();
    inner_end = end_of(l);
  }
  if (inner < 4) return false;
  if (summary.empty()) summary = "collapsed section";
  std::string placeholder = "[" + summary + " \u2014 " + std::to_string(inner) + " lines hidden";
  if (const auto id_or =
          cache ? next_element_id(*cache, keys::element_id::DETAILS_PREFIX) : std::nullopt) {
    const std::string& id = *id_or;
    put_element(*cache, id,
                Json{{keys::TYPE, keys::element_type::DETAILS},
                     {keys::SUMMARY, summary},
                     {keys::TOTAL_LINES, inner},
                     {keys::CONTENT, std::string(span(inner_begin, inner_end))}});
    placeholder += ", id:" + id;
  }
  placeholder += "]";
  out.emit(placeholder);
  reader = scan;
  return true;
}

// The fenced code block whose opening line `line` (trimmed: `trimmed`)
// `reader` has just read: writes it whole when it has at most 20 inner
// lines, else its opening line, first five and last five inner lines around
// a line that counts the hidden ones (and the closing fence), storing the
// inner lines as a `code_block` element with a cache. Moves `reader` past
// the closing fence, or to the end of an unclosed block.
void collapse_fence(std::string_view line, std::string_view trimmed, LineReader& reader,
                    Json* cache, LineWriter& out) {
  std::string_view l;
  std::size_t inner = 0;
  bool closed = false;
  std::string_view closing;
  const char* inner_begin = nullptr;
  const char* inner_end = nullptr;
  const char* head_end = nullptr;  // end of the fifth inner line
  const char* tail_begin[5] = {};  // starts of the last five inner lines, by number mod 5
  while (reader.next(l)) {
    if (is_fence(util::trim_white_space(l))) {
      closed = true;
      closing = l;
      break;
    }
    if (inner == 0) inner_begin = l.data();
    ++inner;
    if (inner == 5) head_end = end_of(l);
    tail_begin[inner % 5] = l.data();
    inner_end = end_of(l);
  }
  if (inner <= 20) {
    const char* block_end = closed ? end_of(closing) : inner ? inner_end : end_of(line);
    out.emit(span(line.data(), block_end));
    return;
  }
  if (const auto id_or =
          cache ? next_element_id(*cache, keys::element_id::CODE_BLOCK_PREFIX) : std::nullopt) {
    const std::string& id = *id_or;
    re2::StringPiece lang;
    RE2::PartialMatch(re2::StringPiece(trimmed.data(), trimmed.size()), *patterns().lang, &lang);
    put_element(*cache, id,
                Json{{keys::TYPE, keys::element_type::CODE_BLOCK},
                     {keys::LANGUAGE, std::string(lang.data(), lang.size())},
                     {keys::TOTAL_LINES, inner},
                     {keys::CONTENT, std::string(span(inner_begin, inner_end))}});
    std::string head(line);
    head += " [id:" + id + ", " + std::to_string(inner) + " lines]";
    out.emit(head);
  } else {
    out.emit(line);
  }
  out.emit(span(inner_begin, head_end));
  out.emit("  ... (" + std::to_string(inner - 10) + " lines hidden)");
  out.emit(span(tail_begin[(inner - 4) % 5], inner_end));
  if (closed) out.emit(closing);
}

// Works line by line without keeping a table of lines, so the extra memory
// is the output alone, whatever the number of lines. Each look ahead either
// ends within four lines (a short details section, whose lines are then
// read again) or is consumed whole, so every line is read a bounded number
// of times. A short details section stays: its opening line is an ordinary
// line and the lines after it are examined one by one.
std::string collapse_code_blocks_mut(std::string_view text, Json* cache) {
  if (text.empty()) return {};
  if (!might_collapse(text)) return std::string(text);
  LineWriter out(text.size());
  LineReader reader(text);
  std::string_view line;
  while (reader.next(line)) {
    const std::string_view t = util::trim_white_space(line);
    if (is_details_open(t)) {
      if (!collapse_details(reader, cache, out)) out.emit(line);
    } else if (is_fence(t)) {
      collapse_fence(line, t, reader, cache, out);
    } else {
      out.emit(line);
    }
  }
  return out.take();
}

std::pair<std::string, bool> compact_text_mut(std::string_view text, std::uint64_t limit,
                                              Json* cache) {
  if (text.empty()) return {std::string(), false};
  std::string s = collapse_code_blocks_mut(text, cache);
  if (s.size() <= limit) return {std::move(s), false};
  s.resize(util::floor_char_boundary(s, static_cast<std::size_t>(limit)));
  s += TRUNCATION_MARK;
  return {std::move(s), true};
}

// ---------------------------------------------------------------------------
// Comments and the body

void truncate_body(Json& doc, std::uint64_t limit, Json* cache) {
  if (!doc.is_object()) return;
  const auto it = doc.find(keys::BODY);
  if (it == doc.end() || !it->is_string()) return;
  const std::string& body = it->get_ref<const std::string&>();
  if (body.empty() || body.size() <= limit) return;
  auto [text, cut] = compact_text_mut(body, limit, cache);
  *it = std::move(text);
  if (cut) doc[keys::BODY_TRUNCATED] = true;
}

// Shortens one comment at most once; with a cache its full body becomes a
// `comment` element named by `_element_id`.
void truncate_comment(Json& comment, std::uint64_t limit, Json* cache) {
  if (!comment.is_object() || is_true(comment, keys::TRUNCATED)) return;
  const auto it = comment.find(keys::BODY);
  if (it == comment.end() || !it->is_string()) return;
  if (it->get_ref<const std::string&>().size() <= limit) return;
  std::string full = std::move(it->get_ref<std::string&>());
  auto [text, cut] = compact_text_mut(full, limit, cache);
  *it = std::move(text);
  if (!cut) return;
  comment[keys::TRUNCATED] = true;
  if (!cache) return;
  const auto id_or = shortened_comment_id(*cache);
  if (!id_or) return;
  const std::string& id = *id_or;
  const std::uint64_t total = line_count(full);
  put_element(*cache, id,
              Json{{keys::TYPE, keys::element_type::COMMENT},
                   {keys::AUTHOR, string_or_empty(comment, keys::AUTHOR)},
                   {keys::TOTAL_LINES, total},
                   {keys::CONTENT, std::move(full)}});
  comment[keys::ELEMENT_ID] = id;
}

void truncate_comments_where(Json& doc, bool maintainers, std::uint64_t limit, Json* cache) {
  Json* comments = array_member(doc, keys::COMMENTS);
  if (!comments) return;
  for (Json& c : *comments) {
    if (is_maintainer(c) == maintainers) truncate_comment(c, limit, cache);
  }
}

void truncate_maintainer_comments(Json& doc, std::uint64_t limit, Json* cache) {
  truncate_comments_where(doc, true, limit, cache);
}

void truncate_non_maintainer_comments(Json& doc, std::uint64_t limit, Json* cache) {
  truncate_comments_where(doc, false, limit, cache);
}

// ---------------------------------------------------------------------------
// Patches

std::optional<std::string> ensure_patch_cached(const Json& entry, std::string patch,
                                               std::string filename, std::uint64_t additions,
                                               std::uint64_t deletions, std::uint64_t total_lines,
                                               Json* cache) {
  if (const std::string* id = string_member(entry, keys::PATCH_ID)) return *id;
  if (!cache) return std::nullopt;
  auto id = next_element_id(*cache, keys::element_id::PATCH_PREFIX);
  if (!id) return std::nullopt;
  put_element(*cache, *id,
              Json{{keys::TYPE, keys::element_type::PATCH},
                   {keys::FILENAME, std::move(filename)},
                   {keys::ADDITIONS, additions},
                   {keys::DELETIONS, deletions},
                   {keys::TOTAL_LINES, total_lines},
                   {keys::CONTENT, std::move(patch)}});
  return id;
}

// ensure_patch_cached with its arguments read from the file entry.
std::optional<std::string> cache_entry_patch(const Json& entry, std::string patch, Json* cache) {
  const std::uint64_t lines = line_count(patch);
  return ensure_patch_cached(entry, std::move(patch), string_or_empty(entry, keys::FILENAME),
                             count_or_zero(entry, keys::ADDITIONS),
                             count_or_zero(entry, keys::DELETIONS), lines, cache);
}

std::string patch_preview(std::string_view patch, std::uint64_t preview_lines) {
  bool more = false;
  const std::string_view head = first_lines(patch, preview_lines, more);
  const std::uint64_t total = line_count(patch);
  const std::uint64_t rest = total > preview_lines ? total - preview_lines : 0;
  std::string out(head);
  out += "\n\n... [" + std::to_string(rest) + " more lines]";
  return out;
}

// Takes the patch out of a file entry into an element (with a cache) and
// leaves a preview of its first `preview_lines` lines.
void collapse_entry_patch(Json& entry, std::uint64_t preview_lines, Json* cache) {
  const auto it = entry.find(keys::PATCH);
  std::string patch = std::move(it->get_ref<std::string&>());
  entry.erase(it);
  std::string preview = patch_preview(patch, preview_lines);
  const auto id = cache_entry_patch(entry, std::move(patch), cache);
  entry[keys::PATCH_PREVIEW] = std::move(preview);
  if (id) entry[keys::PATCH_ID] = *id;
}

void cache_all_patches(Json& doc, Json* cache) {
  Json* files = array_member(doc, keys::FILES);
  if (!files) return;
  for (Json& entry : *files) {
    if (!entry.is_object() || entry.contains(keys::PATCH_ID)) continue;
    const std::string* patch = string_member(entry, keys::PATCH);
    if (!patch || patch->empty()) continue;
    if (auto id = cache_entry_patch(entry, *patch, cache)) entry[keys::PATCH_ID] = std::move(*id);
  }
}

void collapse_patches_over(Json& doc, std::uint64_t threshold, std::uint64_t preview_lines,
                           Json* cache) {
  Json* files = array_member(doc, keys::FILES);
  if (!files) return;
  for (Json& entry : *files) {
    const std::string* patch = string_member(entry, keys::PATCH);
    if (!patch || patch->empty() || line_count(*patch) <= threshold) continue;
    collapse_entry_patch(entry, preview_lines, cache);
  }
}

void remove_inline_patches(Json& doc, Json* cache) {
  Json* files = array_member(doc, keys::FILES);
  if (!files) return;
  for (Json& entry : *files) {
    if (!entry.is_object()) continue;
    const auto it = entry.find(keys::PATCH);
    if (it != entry.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
      std::string patch = std::move(it->get_ref<std::string&>());
      if (auto id = cache_entry_patch(entry, std::move(patch), cache))
        entry[keys::PATCH_ID] = std::move(*id);
    }
    entry.erase(keys::PATCH);
    entry.erase(keys::PATCH_PREVIEW);
  }
}

// ---------------------------------------------------------------------------
// Reviews

// The preview text of a review comment's body: its first `lines` lines, cut
// to `chars` characters, with "..." when something was left out.
std::string preview_text(std::string_view body, std::uint64_t lines, std::uint64_t chars) {
  bool more = false;
  const std::string_view head = first_lines(body, lines, more);
  if (head.size() > chars) {
    std::string out(head.substr(0, util::char_offset(head, static_cast<std::size_t>(chars))));
    out += "...";
    return out;
  }
  std::string out(head);
  if (more) out += "...";
  return out;
}

// A review preview already in the document (from an earlier tier or an
// earlier compaction) keeps its element and is shortened again from the full
// body that element holds, or from its own preview text without one.
Json reshorten_preview(const Json& preview, std::uint64_t lines, std::uint64_t chars,
                       const Json* cache) {
  std::string_view source = *string_member(preview, keys::PREVIEW);
  if (cache) {
    if (const std::string* id = string_member(preview, keys::ELEMENT_ID)) {
      if (const Json* element = member(*cache, *id)) {
        if (const std::string* full = string_member(*element, keys::CONTENT)) source = *full;
      }
    }
  }
  Json out = preview;
  out[keys::PREVIEW] = preview_text(source, lines, chars);
  return out;
}

Json compact_single_review_comment(const Json& comment, const std::string& review_author,
                                   std::uint64_t lines, std::uint64_t chars, Json* cache) {
  if (string_member(comment, keys::PREVIEW) && !comment.contains(keys::BODY))
    return reshorten_preview(comment, lines, chars, cache);
  const std::string body = string_or_empty(comment, keys::BODY);
  Json preview = {{keys::LINE, copy_or_null(comment, keys::LINE)},
                  {keys::PATH, string_or_empty(comment, keys::PATH)},
                  {keys::PREVIEW, preview_text(body, lines, chars)}};
  const Json* replies = member(comment, keys::REPLIES);
  preview[keys::REPLIES] = replies && replies->is_array() ? replies->size() : 0;
  if (const auto id_or =
          cache ? next_element_id(*cache, keys::element_id::REVIEW_PREFIX) : std::nullopt) {
    const std::string& id = *id_or;
    put_element(*cache, id,
                Json{{keys::TYPE, keys::element_type::REVIEW_COMMENT},
                     {keys::AUTHOR, review_author},
                     {keys::PATH, preview[keys::PATH]},
                     {keys::LINE, preview[keys::LINE]},
                     {keys::TOTAL_LINES, line_count(body)},
                     {keys::CONTENT, body},
                     {keys::REPLIES, replies ? *replies : Json()}});
    preview[keys::ELEMENT_ID] = id;
  }
  return preview;
}

void compact_reviews(Json& doc, std::uint64_t lines, std::uint64_t chars, Json* cache) {
  Json* reviews = array_member(doc, keys::REVIEWS);
  if (!reviews) return;
  for (Json& review : *reviews) {
    Json* inline_comments = array_member(review, keys::INLINE_COMMENTS);
    if (!inline_comments || inline_comments->empty()) continue;
    const std::string author = string_or_empty(review, keys::AUTHOR);
    for (Json& c : *inline_comments) {
      if (c.is_object()) c = compact_single_review_comment(c, author, lines, chars, cache);
    }
  }
}

// ---------------------------------------------------------------------------
// The discussion

std::uint64_t estimate_json_size(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return 4;
    case Json::value_t::boolean:
      return v.get<bool>() ? 4 : 5;
    case Json::value_t::number_unsigned:
      return std::to_string(v.get<std::uint64_t>()).size();
    case Json::value_t::number_integer:
      return std::to_string(v.get<std::int64_t>()).size();
    case Json::value_t::number_float:
      return dump_compact(v).size();
    case Json::value_t::string:
      return v.get_ref<const std::string&>().size() + 2;
    case Json::value_t::array: {
      std::uint64_t total = 2;
      for (const Json& item : v) total += estimate_json_size(item) + 1;
      return v.empty() ? 2 : total;
    }
    case Json::value_t::object: {
      std::uint64_t total = 2;
      for (const auto& [key, value] : v.items())
        total += key.size() + estimate_json_size(value) + 4;
      return v.empty() ? 2 : total;
    }
    default:
      return dump_compact(v).size();
  }
}

Json system_notice(std::string body) {
  return Json{{keys::AUTHOR, "[system]"}, {keys::BODY, std::move(body)}};
}

constexpr std::size_t DIGEST_HEAD = 5;
constexpr std::size_t DIGEST_TAIL = 5;
constexpr std::size_t DIGEST_OVER = 50;
constexpr std::size_t MAX_HIGHLIGHTS = 15;
constexpr std::size_t HIGHLIGHT_BYTES = 300;

std::string created_at_or_unknown(const Json& comment) {
  const std::string* s = string_member(comment, keys::CREATED_AT);
  return s ? *s : std::string("?");
}

// Replaces the middle of a long thread by a notice and up to 15 maintainer
// highlights; the middle comments go whole into the cache. Returns the
// measure text.
std::string thread_digest(Json& doc, Json& comments, Json* cache) {
  const std::size_t total = comments.size();
  const std::size_t mid_end = total - DIGEST_TAIL;  // one past the last middle comment
  // A null cache is an empty one here as for every other element maker, so
  // the ids of the highlights and the notice always lead somewhere.
  const bool store = cache != nullptr;
  std::vector<Json> highlights;
  std::size_t maintainers = 0;
  Json middle = Json::array();
  for (std::size_t p = DIGEST_HEAD; p < mid_end; ++p) {
    Json& c = comments[p];
    const std::string id = std::string(keys::element_id::COMMENT_PREFIX) + std::to_string(p);
    // A middle comment that is no object is kept as it is, without `_index`.
    if (c.is_object()) c[keys::INDEX] = p;
    if (store)
      put_element(*cache, id, Json{{keys::TYPE, keys::element_type::COMMENT}, {keys::CONTENT, c}});
    if (is_maintainer(c)) {
      ++maintainers;
      if (highlights.size() < MAX_HIGHLIGHTS) {
        Json h = c;
        const auto body = h.find(keys::BODY);
        if (body != h.end() && body->is_string()) {
          std::string& text = body->get_ref<std::string&>();
          if (text.size() > HIGHLIGHT_BYTES) {
            text.resize(util::floor_char_boundary(text, HIGHLIGHT_BYTES));
            text += "\u2026";
          }
        }
        h[keys::ELEMENT_ID] = id;
        highlights.push_back(std::move(h));
      }
    }
  }
  const std::string first_date = created_at_or_unknown(comments[DIGEST_HEAD]);
  const std::string last_date = created_at_or_unknown(comments[mid_end - 1]);
  const std::size_t omitted = mid_end - DIGEST_HEAD;

  Json digest = Json::array();
  for (std::size_t p = 0; p < DIGEST_HEAD; ++p) digest.push_back(std::move(comments[p]));
  digest.push_back(system_notice(
      "--- " + std::to_string(omitted) + " comments omitted (" + std::to_string(maintainers) +
      " from maintainers). Date range: " + first_date + " to " + last_date +
      ". Use element_id='comments_middle' with grep='pattern' to "
      "search. ---"));
  const std::size_t shown_highlights = highlights.size();
  for (Json& h : highlights) digest.push_back(std::move(h));
  if (shown_highlights > 0)
    digest.push_back(system_notice("--- end maintainer highlights, recent comments follow ---"));
  for (std::size_t p = DIGEST_HEAD; p < mid_end; ++p) middle.push_back(std::move(comments[p]));
  for (std::size_t p = mid_end; p < total; ++p) digest.push_back(std::move(comments[p]));
  comments = std::move(digest);

  if (store) {
    put_element(*cache, keys::element_id::COMMENTS_MIDDLE,
                Json{{keys::TYPE, keys::element_type::COMMENT_SEGMENT},
                     {keys::LABEL, "middle"},
                     {keys::COMMENT_COUNT, omitted},
                     {keys::CONTENT, std::move(middle)}});
  }
  const std::uint64_t reported = util::unsigned_member(doc, keys::COMMENT_COUNT).value_or(total);
  return "thread digest (" + std::to_string(reported) + " total comments, " +
         std::to_string(DIGEST_HEAD + DIGEST_TAIL) + " shown inline, " +
         std::to_string(shown_highlights) + " maintainer highlights)";
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

// The ladder: tiers of ever stronger measures, run in order until the
// document fits. Each tier runs its steps in order, then records its measure
// text, whether or not a step changed anything.
enum class Action : unsigned char {
  none,                              // an unused step of a tier
  collapse_comment_code_blocks,      // every comment body
  truncate_non_maintainer_comments,  // to `limit` bytes
  collapse_patches_over,             // of more than `limit` lines, previews of `keep` lines
  truncate_maintainer_comments,      // to `limit` bytes
  truncate_body,                     // to `limit` bytes
  compact_reviews,                   // previews of `limit` lines and `keep` characters
  remove_inline_patches,
};

struct Step {
  Action action = Action::none;
  std::uint64_t limit = 0;
  std::uint64_t keep = 0;
};

struct Tier {
  std::string_view measure;
  Step steps[4];
};

constexpr Tier LADDER[] = {
    {"code blocks collapsed", {{Action::collapse_comment_code_blocks}}},
    {"non-maintainer comments truncated", {{Action::truncate_non_maintainer_comments, 500}}},
    {"large patches (>80 lines) collapsed", {{Action::collapse_patches_over, 80, 20}}},
    {"maintainer comments truncated", {{Action::truncate_maintainer_comments, 5000}}},
    {"medium patches (>30 lines) collapsed", {{Action::collapse_patches_over, 30, 15}}},
    {"PR body truncated", {{Action::truncate_body, 5000}}},
    {"review comments compacted", {{Action::compact_reviews, 3, 300}}},
    {"all patches removed (use patch_id to drill down)", {{Action::remove_inline_patches}}},
    {"aggressive compaction applied",
     {{Action::truncate_body, 2000},
      {Action::truncate_non_maintainer_comments, 200},
      {Action::truncate_maintainer_comments, 200},
      {Action::compact_reviews, 1, 150}}},
};

void collapse_comment_code_blocks(Json& doc, Json* cache) {
  Json* comments = array_member(doc, keys::COMMENTS);
  if (!comments) return;
  for (Json& c : *comments) {
    if (!c.is_object()) continue;
    const auto body = c.find(keys::BODY);
    if (body != c.end() && body->is_string())
      *body = collapse_code_blocks_mut(body->get_ref<const std::string&>(), cache);
  }
}

// The members of the document that a step changes (besides what it stores
// in the cache).
std::span<const std::string_view> members_changed_by(Action action) {
  static constexpr std::string_view COMMENTS[] = {keys::COMMENTS};
  static constexpr std::string_view FILES[] = {keys::FILES};
  static constexpr std::string_view BODY[] = {keys::BODY, keys::BODY_TRUNCATED};
  static constexpr std::string_view REVIEWS[] = {keys::REVIEWS};
  switch (action) {
    case Action::none:
      break;
    case Action::collapse_comment_code_blocks:
    case Action::truncate_non_maintainer_comments:
    case Action::truncate_maintainer_comments:
      return COMMENTS;
    case Action::collapse_patches_over:
    case Action::remove_inline_patches:
      return FILES;
    case Action::truncate_body:
      return BODY;
    case Action::compact_reviews:
      return REVIEWS;
  }
  return {};
}

// estimate_json_size of the document, kept up to date member by member: an
// object's estimate is 2 plus, for each member, its key, its value's
// estimate and 4, so a tier re-measures only the members its steps changed
// instead of the whole document (which made every tier cost a pass over
// all of it, whatever the tier touched).
class DocumentSize {
 public:
  explicit DocumentSize(const Json& doc) {
    for (const auto& [key, value] : doc.items()) add(key, value);
  }

  void remeasure(const Json& doc, std::string_view key) {
    if (const auto it = parts_.find(key); it != parts_.end()) {
      total_ -= it->second;
      parts_.erase(it);
    }
    if (const auto it = doc.find(key); it != doc.end()) add(it.key(), *it);
  }

  std::uint64_t total() const { return total_; }

 private:
  void add(const std::string& key, const Json& value) {
    const std::uint64_t part = key.size() + estimate_json_size(value) + 4;
    parts_.emplace(key, part);
    total_ += part;
  }

  std::map<std::string, std::uint64_t, std::less<>> parts_;
  std::uint64_t total_ = 2;
};

void apply(const Step& step, Json& doc, Json* cache) {
  switch (step.action) {
    case Action::none:
      break;
    case Action::collapse_comment_code_blocks:
      collapse_comment_code_blocks(doc, cache);
      break;
    case Action::truncate_non_maintainer_comments:
      truncate_non_maintainer_comments(doc, step.limit, cache);
      break;
    case Action::collapse_patches_over:
      collapse_patches_over(doc, step.limit, step.keep, cache);
      break;
    case Action::truncate_maintainer_comments:
      truncate_maintainer_comments(doc, step.limit, cache);
      break;
    case Action::truncate_body:
      truncate_body(doc, step.limit, cache);
      break;
    case Action::compact_reviews:
      compact_reviews(doc, step.limit, step.keep, cache);
      break;
    case Action::remove_inline_patches:
      remove_inline_patches(doc, cache);
      break;
  }
}

// Runs the preparatory steps, the ladder and the closing steps on `doc` in
// place (an object; anything else is left alone) and returns the measures.
std::vector<std::string> compact_discussion_internal(Json& doc, Json* cache, std::uint64_t budget,
                                                     std::uint64_t item_budget) {
  std::vector<std::string> measures;
  if (!doc.is_object()) return measures;

  // 1. Bot comments.
  if (Json* comments = array_member(doc, keys::COMMENTS)) {
    const auto is_bot = [](const Json& c) {
      const std::string* a = string_member(c, keys::AUTHOR);
      return a && a->ends_with("[bot]");
    };
    const auto before = comments->size();
    auto& items = comments->get_ref<Json::array_t&>();
    items.erase(std::remove_if(items.begin(), items.end(), is_bot), items.end());
    const std::size_t removed = before - items.size();
    if (removed > 0) {
      doc[keys::BOT_COMMENTS_HIDDEN] = removed;
      measures.push_back(std::to_string(removed) + " bot comments filtered");
    }
  }
  // 2. Code blocks of the body, whatever its length.
  if (const auto body = doc.find(keys::BODY); body != doc.end() && body->is_string())
    *body = collapse_code_blocks_mut(body->get_ref<const std::string&>(), cache);
  // 3. Digest of a long thread.
  if (Json* comments = array_member(doc, keys::COMMENTS);
      comments && comments->size() > DIGEST_OVER)
    measures.push_back(thread_digest(doc, *comments, cache));
  // 4. The body over the per-item limit.
  if (const std::string* body = string_member(doc, keys::BODY);
      body && body->size() > item_budget) {
    truncate_body(doc, item_budget, cache);
    measures.push_back("body truncated (over per-item limit)");
  }
  // 5. Patches over the per-item limit.
  if (Json* files = array_member(doc, keys::FILES)) {
    std::size_t handled = 0;
    for (Json& entry : *files) {
      const std::string* patch = string_member(entry, keys::PATCH);
      if (!patch || patch->size() <= item_budget) continue;
      collapse_entry_patch(entry, 20, cache);
      ++handled;
    }
    if (handled > 0)
      measures.push_back(std::to_string(handled) +
                         " large patch(es) collapsed (over per-item limit)");
  }
  // 6. Comments over the per-item limit, maintainers' included.
  if (Json* comments = array_member(doc, keys::COMMENTS)) {
    for (Json& c : *comments) {
      const std::string* body = string_member(c, keys::BODY);
      if (body && body->size() > item_budget) truncate_comment(c, item_budget, cache);
    }
  }

  // The ladder.
  const auto target = static_cast<std::uint64_t>(static_cast<double>(budget) * 0.9);
  std::size_t tier = 0;
  DocumentSize size(doc);
  if (size.total() > target) {
    for (const Tier& t : LADDER) {
      ++tier;
      for (const Step& step : t.steps) {
        apply(step, doc, cache);
        for (std::string_view key : members_changed_by(step.action)) size.remeasure(doc, key);
      }
      measures.emplace_back(t.measure);
      if (size.total() <= target) break;
    }
  }

  // Closing steps.
  cache_all_patches(doc, cache);
  if (tier > 0) {
    doc[keys::COMPACTION] = "Budget compaction (tier " + std::to_string(tier) + "). " +
                            join(measures, "; ") + ". Use element_id to drill down.";
  } else if (!measures.empty()) {
    doc[keys::COMPACTION] = join(measures, "; ") + ". Use element_id to drill down.";
  }
  return measures;
}

}  // namespace

CollapsedText collapse_code_blocks(std::string_view text,
                                   std::optional<std::string_view> cache_json) {
  auto cache = parse_cache(cache_json);
  CollapsedText out;
  out.text = collapse_code_blocks_mut(text, cache ? &*cache : nullptr);
  if (cache) out.cache = dump_compact(*cache);
  return out;
}

ShortenedText compact_text(std::string_view text, std::uint64_t limit,
                           std::optional<std::string_view> cache_json) {
  auto cache = parse_cache(cache_json);
  ShortenedText out;
  auto [shortened, cut] = compact_text_mut(text, limit, cache ? &*cache : nullptr);
  out.text = std::move(shortened);
  out.truncated = cut;
  if (cache) out.cache = dump_compact(*cache);
  return out;
}

void compact_document(Json& document, Json* cache, std::uint64_t budget,
                      std::uint64_t item_budget) {
  if (cache && !(cache->is_object() || cache->is_null())) cache = nullptr;
  compact_discussion_internal(document, cache, budget, item_budget);
}

std::expected<Json, std::string> read_discussion(std::string_view discussion_json) {
  auto doc = util::parse_json(discussion_json);
  if (!doc) return std::unexpected("Invalid JSON: " + doc.error());
  if (!doc->is_object()) {
    return std::unexpected(std::string("Invalid JSON: expected an object at the top level, got ") +
                           doc->type_name());
  }
  return doc;
}

std::expected<CompactionResult, std::string> compact_discussion(
    std::string_view discussion_json, std::optional<std::string_view> cache_json,
    std::optional<std::uint64_t> budget, std::optional<std::uint64_t> item_budget) {
  auto doc = read_discussion(discussion_json);
  if (!doc) return std::unexpected(std::move(doc.error()));
  auto cache = parse_cache(cache_json);
  compact_document(*doc, cache ? &*cache : nullptr, budget.value_or(DEFAULT_BUDGET),
                   item_budget.value_or(DEFAULT_ITEM_BUDGET));
  CompactionResult out;
  out.document = dump_indented(*doc);
  if (cache) out.cache = dump_compact(*cache);
  return out;
}

}  // namespace corvane::compact
