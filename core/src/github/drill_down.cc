/*
 * Renders one stored element as text, choosing in `drill_down` between a pattern search, a range,
 * a comment digest and the whole element, in that order, so a range given next to a pattern is not
 * used. The paths then branch on the shape of `content`: a string is read as lines and an array as
 * items, while other structured values are searched by field or ranged over their indented text.
 * Answers other than the whole element are built in new JSON objects, so the stored element is
 * never changed. A bad pattern or range comes back as a plain sentence in the same return type as
 * a good answer.
 */
#include "github/drill_down.h"

#include <re2/re2.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <span>

#include "github/document_keys.h"
#include "grep/json_grep.h"
#include "grep/lines.h"
#include "util/numbers.h"
#include "util/regex.h"
#include "util/utf8.h"

namespace corvane::cache {
namespace {

using util::Json;

// ASCII digits only: the shared compiler widens \d to every Unicode digit,
// which no number reader takes.
const RE2& line_range_re() {
  // Compiled on the first call and shared afterwards; C++ makes the initialization of a local
  // static thread-safe. The anchors matter because `range_answer` uses PartialMatch: without them
  // the "10-20" inside "x10-20" would be accepted.
  static const std::unique_ptr<RE2> LINE_RANGE_RE = *util::compile_regex("^([0-9]+)-([0-9]+)$");
  return *LINE_RANGE_RE;
}

// A value the serializer refuses with an exception gives an empty string, so callers get empty
// text instead of a throw.
std::string indented(const Json& v) {
  try {
    return util::dump_indented(v);
  } catch (const nlohmann::json::exception&) {
    return {};
  }
}

// The element's members without `content` (none for an element that is no
// object), copied without the content, which may be large.
Json without_content(const Json& element) {
  Json out = Json::object();
  if (!element.is_object()) return out;
  for (const auto& [key, value] : element.get_ref<const Json::object_t&>())
    if (key != keys::CONTENT) out[key] = value;
  return out;
}

// One match object per merged window of matching lines of a text.
Json text_windows(std::string_view text, const RE2& re, std::uint64_t context) {
  // These are views, not copies, so `text` must stay alive until the windows have been built.
  std::vector<std::string_view> lines;
  grep::split_lines(text, lines);
  std::vector<grep::RipgrepLinesGroup> groups;
  grep::append_line_windows(lines, re, context, groups);
  Json out = Json::array();
  for (grep::RipgrepLinesGroup& g : groups) {
    Json m = Json::object();
    m["lines"] = std::move(g.lines);
    m["context_start"] = g.context_start;
    m["context_end"] = g.context_end;
    m["content"] = std::move(g.content);
    out.push_back(std::move(m));
  }
  return out;
}

// The matches in every string of structured content, depth first, each
// naming its field path and, inside a comment-like array item (an object
// with an author and a body), that comment; a comment nested in another
// takes the outer one's fields over its own.
Json structured_windows(const Json& content, const RE2& re, std::uint64_t context) {
  // `found` and `comment_fields` run in parallel: slot k of the second holds the comment members
  // for window k of the first.
  std::vector<json_grep::JsonGrepMatch> found;
  std::vector<Json> comment_fields;  // per window, once a comment holds it
  json_grep::append_value_windows(
      content, re, context, std::numeric_limits<std::size_t>::max(), found,
      [&](const Json& item, std::size_t first) {
        // The windows of this item are those from `first` to the end of `found`, so equality means
        // that nothing in it matched.
        if (first == found.size() || !item.contains(keys::AUTHOR) || !item.contains(keys::BODY))
          return;
        // New slots start as JSON null, which later marks a window outside any comment. With 5
        // windows found and `first` at 3, slots 3 and 4 are filled here and slots 0 to 2 are left
        // as they were.
        comment_fields.resize(found.size());
        for (std::size_t k = first; k < found.size(); ++k) {
          Json& m = comment_fields[k];
          // Only members the item has are copied, so a field missing from an outer comment leaves
          // the value an inner one has already set.
          for (std::string_view key : {keys::AUTHOR, keys::CREATED_AT, keys::AUTHOR_ASSOCIATION})
            if (const Json* v = util::member(item, key)) m[key] = *v;
          if (const Json* index = util::member(item, keys::INDEX)) {
            m["comment_index"] = *index;
            // An index of 7 gives the comment prefix followed by 7. An index that does not read as
            // an unsigned number counts as 0 here, while `comment_index` keeps it as it is.
            m["element_id"] = std::string(keys::element_id::COMMENT_PREFIX) +
                              std::to_string(util::as_unsigned(*index).value_or(0));
          }
        }
      });
  Json out = Json::array();
  for (std::size_t k = 0; k < found.size(); ++k) {
    json_grep::JsonGrepMatch& w = found[k];
    // `comment_fields` grows only when a comment with matches is reported, so windows found after
    // the last such comment have no slot; the size test must come before the subscript.
    Json m = k < comment_fields.size() && comment_fields[k].is_object()
                 ? std::move(comment_fields[k])
                 : Json::object();
    m["lines"] = std::move(w.lines);
    m["context_start"] = w.context_start;
    m["context_end"] = w.context_end;
    m["content"] = std::move(w.content);
    m["field"] = std::move(w.field);
    out.push_back(std::move(m));
  }
  return out;
}

// The first 80 characters of `body` that are not control characters.
std::string snippet_of(const Json& item) {
  // A body that is missing or not a string gives an empty snippet.
  const std::string* body = util::string_member(item, keys::BODY);
  if (!body) return {};
  std::string out;
  std::size_t taken = 0;
  // The limit counts decoded characters, not bytes: 100 two-byte characters give a snippet of 160
  // bytes. `i` moves by the decoded length, so a multi-byte sequence is never split.
  for (std::size_t i = 0; i < body->size() && taken < 80;) {
    const auto c = util::decode_utf8(*body, i);
    // Covers the C0 controls, DEL and the C1 controls. They are dropped without a space in their
    // place, so "a", newline, "b" becomes "ab", and they do not count towards the 80.
    const bool control = c.cp <= 0x1F || (c.cp >= 0x7F && c.cp <= 0x9F);
    if (!control) {
      out.append(*body, i, c.len);
      ++taken;
    }
    i += c.len;
  }
  return out;
}

// Gives the digest rows the same keys whatever the comment holds; an absent member and a null one
// look alike.
Json member_or_null(const Json& item, std::string_view key) {
  const Json* v = util::member(item, key);
  return v ? *v : Json(nullptr);
}

// `pattern` is only echoed in the answer and the search uses `re`, so the caller must pass the two
// as a pair.
std::string grep_answer(std::string_view element_id, const Json& element, const Json* content,
                        std::string_view pattern, const RE2& re, std::uint64_t context) {
  // Structured content is answered with the id and type alone, whereas text content keeps the
  // element's other members. An absent `content` takes the text path and is searched as empty
  // text.
  if (content && !content->is_string()) {
    Json out = Json::object();
    out["element_id"] = std::string(element_id);
    const std::string* type = util::string_member(element, keys::TYPE);
    out[keys::TYPE] = type ? *type : std::string("unknown");
    out["grep"] = std::string(pattern);
    out["matches"] = structured_windows(*content, re, context);
    return indented(out);
  }
  Json out = without_content(element);
  out["grep"] = std::string(pattern);
  out["matches"] = text_windows(
      content ? content->get_ref<const std::string&>() : std::string_view(), re, context);
  return indented(out);
}

// Turns a 1-based inclusive range into a 0-based half-open one. "40-60" over 50 lines gives
// `first` 39 and `last` 50, so 11 lines are returned and labelled "40-50".
std::string range_answer(const Json& element, const Json* content, std::string_view range) {
  re2::StringPiece start_piece, end_piece;
  std::optional<std::uint64_t> start, end;
  if (RE2::PartialMatch(re2::StringPiece(range.data(), range.size()), line_range_re(), &start_piece,
                        &end_piece)) {
    start = util::parse_unsigned(std::string_view(start_piece.data(), start_piece.size()));
    end = util::parse_unsigned(std::string_view(end_piece.data(), end_piece.size()));
  }
  // A number past 64 bits is refused like any other malformed range: read
  // as some other number it would show lines the caller did not ask for.
  if (!start || !end)
    return "Invalid lines format: '" + std::string(range) + "'. Use 'start-end', e.g. '40-60'.";
  const bool items = content && content->is_array();
  // Structured content other than a list is ranged over its indented text.
  std::string dumped;
  // The views point into the stored string or into `dumped`, which is why `dumped` is declared
  // outside the branch that fills it.
  std::vector<std::string_view> all_lines;
  if (!items) {
    std::string_view text;
    if (content && content->is_string()) {
      text = content->get_ref<const std::string&>();
    } else if (content) {
      dumped = indented(*content);
      text = dumped;
    }
    grep::split_lines(text, all_lines);
  }
  const std::size_t count = items ? content->size() : all_lines.size();
  // The test for 0 keeps the subtraction from wrapping to a huge number; a start of 0 therefore
  // selects from the first line, as 1 does.
  const std::size_t first = *start == 0 ? 0 : static_cast<std::size_t>(*start - 1);
  // The minimum is taken in 64 bits before the cast, so a very large end is clamped to `count` and
  // not truncated.
  const std::size_t last = static_cast<std::size_t>(std::min<std::uint64_t>(*end, count));
  // A reversed range, or one that starts past the end, shows nothing.
  const std::size_t from = std::min(first, last);
  // The start is echoed as asked, while the end is the clamped one.
  const std::string shown = std::to_string(*start) + "-" + std::to_string(last);
  Json out = without_content(element);
  if (items) {
    Json taken = Json::array();
    for (std::size_t i = from; i < last; ++i) taken.push_back((*content)[i]);
    out[keys::CONTENT] = std::move(taken);
    out["items_shown"] = shown;
    out["total_items"] = count;
  } else {
    // `from` <= `last` <= the number of lines, which `subspan` requires; beyond that its behaviour
    // is undefined. Structured content that was ranged as text is returned here as a string.
    out[keys::CONTENT] = grep::join_lines(std::span(all_lines).subspan(from, last - from));
    out["lines_shown"] = shown;
  }
  return indented(out);
}

// `ids` separated by ", ".
std::string joined(const std::vector<std::string>& ids) {
  std::string out;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i) out += ", ";
    out += ids[i];
  }
  return out;
}

// Requires `content` to be an array, which `drill_down` checks before calling.
std::string comment_digest(std::string_view element_id, const Json& content) {
  Json summaries = Json::array();
  for (const Json& item : content) {
    Json s = Json::object();
    // This is the comment's own `index` member, not its position in the array, whereas a `lines`
    // range counts positions.
    s[keys::INDEX] = member_or_null(item, keys::INDEX);
    s[keys::AUTHOR] = member_or_null(item, keys::AUTHOR);
    s[keys::CREATED_AT] = member_or_null(item, keys::CREATED_AT);
    s[keys::AUTHOR_ASSOCIATION] = member_or_null(item, keys::AUTHOR_ASSOCIATION);
    s["snippet"] = snippet_of(item);
    summaries.push_back(std::move(s));
  }
  Json out = Json::object();
  out["element_id"] = std::string(element_id);
  out[keys::TYPE] = keys::element_type::COMMENT_SEGMENT;
  out["total_comments"] = content.size();
  out["hint"] = "Use lines='1-20' to paginate, or grep='pattern' to search.";
  out["comments"] = std::move(summaries);
  return indented(out);
}

}  // namespace

std::string drill_down(std::string_view element_id, const Json& element,
                       std::optional<std::string_view> lines, std::optional<std::string_view> grep,
                       std::uint64_t context) {
  // Points into `element` and is null when there is no such member, so the helpers below test it
  // before use.
  const Json* content = util::member(element, keys::CONTENT);
  // The test is on presence, so an empty pattern still counts as a search.
  if (grep) {
    auto re = util::cached_regex(*grep);
    if (!re) return "Invalid grep pattern: " + re.error();
    return grep_answer(element_id, element, content, *grep, **re, context);
  }
  if (lines) return range_answer(element, content, *lines);
  // A comment segment whose content is not an array falls through to the whole element.
  const std::string* type = util::string_member(element, keys::TYPE);
  if (type && *type == keys::element_type::COMMENT_SEGMENT && content && content->is_array())
    return comment_digest(element_id, *content);
  return indented(element);
}

std::string not_found_text(std::string_view element_id, std::string_view repo, std::uint64_t number,
                           const std::vector<std::string>& ids) {
  std::string out = "Element '" + std::string(element_id) + "' not found for " + std::string(repo) +
                    "#" + std::to_string(number) + ".";
  // An empty list gets its own hint, since "Available: " with nothing after it would not tell the
  // reader what to do next.
  if (ids.empty()) return out + "\nNo cached elements. Call fetch_issue first.";
  return out + "\nAvailable: " + joined(ids);
}

std::string cached_text(std::string_view repo, std::uint64_t number,
                        const std::vector<std::string>& ids) {
  return "Cached " + std::string(repo) + "#" + std::to_string(number) + " \u2014 " +
         std::to_string(ids.size()) + " elements available: " + joined(ids) +
         "\nUse element_id='...' to drill down, or refresh=True to re-fetch.";
}

}  // namespace corvane::cache
