#include "github/cache.h"

#include <re2/re2.h>

#include <algorithm>
#include <cstring>
#include <expected>
#include <memory>
#include <nlohmann/json.hpp>

#include "github/document_keys.h"
#include "github/fetch.h"
#include "github/git_refs.h"
#include "util/json.h"
#include "util/numbers.h"
#include "util/regex.h"
#include "util/utf8.h"

namespace corvane::cache {
namespace {

using util::Json;

// ASCII digits only: the shared compiler widens \d to every Unicode digit,
// which no number reader takes.
const RE2& line_range_re() {
  static const std::unique_ptr<RE2> LINE_RANGE_RE = *util::compile_regex("^([0-9]+)-([0-9]+)$");
  return *LINE_RANGE_RE;
}

// The last grep pattern compiled on this thread.
struct CachedPattern {
  std::string text;
  std::unique_ptr<RE2> re;
};

std::expected<const RE2*, std::string> cached_re(std::string_view pattern) {
  thread_local CachedPattern CACHED_RE;
  if (CACHED_RE.re && CACHED_RE.text == pattern) return CACHED_RE.re.get();
  auto compiled = util::compile_regex(pattern);
  if (!compiled) return std::unexpected(std::move(compiled.error()));
  CACHED_RE.text = std::string(pattern);
  CACHED_RE.re = std::move(*compiled);
  return CACHED_RE.re.get();
}

std::string indented(const Json& v) {
  try {
    return util::dump_indented(v);
  } catch (const nlohmann::json::exception&) {
    return {};
  }
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  for (;;) {
    const auto nl = text.find('\n');
    lines.push_back(text.substr(0, nl));
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

std::string join_lines(const std::vector<std::string_view>& lines, std::size_t from,
                       std::size_t to) {
  std::size_t size = 0;
  for (std::size_t i = from; i < to; ++i) size += lines[i].size() + 1;
  std::string out;
  out.reserve(size);
  for (std::size_t i = from; i < to; ++i) {
    if (i > from) out += '\n';
    out += lines[i];
  }
  return out;
}

// One match object per merged window of matching lines.
Json grep_lines_internal(const std::vector<std::string_view>& lines, const RE2& re,
                         std::uint64_t context) {
  struct Group {
    Json numbers = Json::array();
    std::size_t start, end;
  };
  std::vector<Group> groups;
  const std::size_t n = lines.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (!RE2::PartialMatch(re2::StringPiece(lines[i].data(), lines[i].size()), re)) continue;
    const std::size_t start = i >= context ? i - static_cast<std::size_t>(context) : 0;
    const std::size_t end = context >= n - i - 1 ? n : i + 1 + static_cast<std::size_t>(context);
    if (!groups.empty() && start <= groups.back().end) {
      groups.back().numbers.push_back(i + 1);
      groups.back().end = std::max(groups.back().end, end);
    } else {
      Group g{Json::array(), start, end};
      g.numbers.push_back(i + 1);
      groups.push_back(std::move(g));
    }
  }
  Json out = Json::array();
  for (Group& g : groups) {
    Json m = Json::object();
    m["lines"] = std::move(g.numbers);
    m["context_start"] = g.start + 1;
    m["context_end"] = g.end;
    m["content"] = join_lines(lines, g.start, g.end);
    out.push_back(std::move(m));
  }
  return out;
}

// The matches in every string of `value`, depth first, each naming its
// field path and, inside a comment-like array item, that comment.
void grep_json_value(const Json& value, const RE2& re, std::uint64_t context,
                     const std::string& path, std::vector<Json>& out) {
  if (value.is_string()) {
    const std::string& s = value.get_ref<const std::string&>();
    std::string text;
    text.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
      if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') continue;
      text += s[i];
    }
    Json matches = grep_lines_internal(split_lines(text), re, context);
    for (Json& m : matches) {
      m["field"] = path;
      out.push_back(std::move(m));
    }
  } else if (value.is_array()) {
    for (std::size_t i = 0; i < value.size(); ++i) {
      const Json& item = value[i];
      const std::size_t first = out.size();
      grep_json_value(item, re, context, path + "[" + std::to_string(i) + "]", out);
      if (!item.is_object() || !item.contains(keys::AUTHOR) || !item.contains(keys::BODY)) continue;
      for (std::size_t k = first; k < out.size(); ++k) {
        Json& m = out[k];
        for (std::string_view key : {keys::AUTHOR, keys::CREATED_AT, keys::AUTHOR_ASSOCIATION})
          if (const Json* v = util::member(item, key)) m[key] = *v;
        if (const Json* index = util::member(item, keys::INDEX)) {
          m["comment_index"] = *index;
          m["element_id"] = std::string(keys::element_id::COMMENT_PREFIX) +
                            std::to_string(util::as_unsigned(*index).value_or(0));
        }
      }
    }
  } else if (value.is_object()) {
    for (const auto& [key, member] : value.items())
      grep_json_value(member, re, context, path.empty() ? key : path + "." + key, out);
  }
}

// The first 80 characters of `body` that are not control characters.
std::string snippet_of(const Json& item) {
  const std::string* body = util::string_member(item, keys::BODY);
  if (!body) return {};
  std::string out;
  std::size_t taken = 0;
  for (std::size_t i = 0; i < body->size() && taken < 80;) {
    const auto c = util::decode_utf8(*body, i);
    const bool control = c.cp <= 0x1F || (c.cp >= 0x7F && c.cp <= 0x9F);
    if (!control) {
      out.append(*body, i, c.len);
      ++taken;
    }
    i += c.len;
  }
  return out;
}

Json member_or_null(const Json& item, std::string_view key) {
  const Json* v = util::member(item, key);
  return v ? *v : Json(nullptr);
}

// The element's members without `content` (none for an element that is no
// object).
Json without_content(const Json& element) {
  Json out = element.is_object() ? element : Json::object();
  out.erase("content");
  return out;
}

std::string not_found(std::string_view id, std::string_view repo, std::uint64_t number,
                      const std::vector<std::string>& ids) {
  std::string out = "Element '" + std::string(id) + "' not found for " + std::string(repo) + "#" +
                    std::to_string(number) + ".";
  if (ids.empty()) return out + "\nNo cached elements. Call fetch_issue first.";
  out += "\nAvailable: ";
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i) out += ", ";
    out += ids[i];
  }
  return out;
}

std::string joined_ids(const std::vector<std::string>& ids) {
  std::string out;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i) out += ", ";
    out += ids[i];
  }
  return out;
}

}  // namespace

std::string_view overflow_head(std::string_view text) {
  std::string_view head = text.substr(0, util::floor_char_boundary(text, OVERFLOW_HEAD));
  if (const auto nl = head.rfind('\n'); nl != std::string_view::npos && nl > 0)
    head = head.substr(0, nl);
  return head;
}

std::string ElementCache::item_key(std::string_view repo, std::uint64_t number) {
  std::string key(sizeof number, '\0');
  std::memcpy(key.data(), &number, sizeof number);
  key += repo;
  return key;
}

const ElementCache::ElementSet* ElementCache::find(std::string_view repo,
                                                   std::uint64_t number) const {
  const auto it = items_.find(item_key(repo, number));
  return it == items_.end() ? nullptr : &it->second;
}

void ElementCache::store_elements(std::string_view repo, std::uint64_t number,
                                  std::string_view elements_json) {
  auto parsed = util::parse_json(elements_json);
  if (!parsed || !parsed->is_object()) return;
  ElementSet set;
  for (const auto& [key, value] : parsed->items())
    if (key.empty() || key[0] != '_') set.emplace(key, util::dump_compact(value));
  items_[item_key(repo, number)] = std::move(set);
}

void ElementCache::update_elements(std::string_view repo, std::uint64_t number,
                                   std::string_view elements_json) {
  auto parsed = util::parse_json(elements_json);
  if (!parsed || !parsed->is_object()) return;
  ElementSet& set = items_[item_key(repo, number)];
  for (const auto& [key, value] : parsed->items())
    if (key.empty() || key[0] != '_') set.insert_or_assign(key, util::dump_compact(value));
}

std::optional<std::string> ElementCache::get(std::string_view repo, std::uint64_t number,
                                             std::string_view element_id) const {
  const ElementSet* set = find(repo, number);
  if (!set) return std::nullopt;
  const auto it = set->find(element_id);
  if (it == set->end()) return std::nullopt;
  return it->second;
}

std::vector<std::string> ElementCache::available(std::string_view repo,
                                                 std::uint64_t number) const {
  std::vector<std::string> ids;
  if (const ElementSet* set = find(repo, number)) {
    ids.reserve(set->size());
    for (const auto& entry : *set) ids.push_back(entry.first);
  }
  std::sort(ids.begin(), ids.end());  // std::string compares bytes as unsigned
  return ids;
}

std::string ElementCache::retrieve(std::string_view repo, std::uint64_t number,
                                   std::string_view element_id,
                                   std::optional<std::string_view> lines,
                                   std::optional<std::string_view> grep,
                                   std::uint64_t context) const {
  const ElementSet* set = find(repo, number);
  const auto found = set ? set->find(element_id) : ElementSet::const_iterator();
  if (!set || found == set->end())
    return not_found(element_id, repo, number, available(repo, number));
  Json element = util::parse_json(found->second).value_or(Json());

  const Json* content = util::member(element, "content");
  const bool structured = content && !content->is_string();
  std::string text;
  if (content) text = structured ? indented(*content) : content->get_ref<const std::string&>();
  const std::vector<std::string_view> all_lines = split_lines(text);

  if (grep) {
    auto re = cached_re(*grep);
    if (!re) return "Invalid grep pattern: " + re.error();
    if (structured) {
      std::vector<Json> matches;
      grep_json_value(*content, **re, context, std::string(), matches);
      Json out = Json::object();
      out["element_id"] = std::string(element_id);
      const std::string* type = util::string_member(element, "type");
      out["type"] = type ? *type : std::string("unknown");
      out["grep"] = std::string(*grep);
      out["matches"] = Json(std::move(matches));
      return indented(out);
    }
    Json out = without_content(element);
    out["grep"] = std::string(*grep);
    out["matches"] = grep_lines_internal(all_lines, **re, context);
    return indented(out);
  }

  if (lines) {
    re2::StringPiece start_piece, end_piece;
    std::optional<std::uint64_t> start, end;
    if (RE2::PartialMatch(re2::StringPiece(lines->data(), lines->size()), line_range_re(),
                          &start_piece, &end_piece)) {
      start = util::parse_unsigned(std::string_view(start_piece.data(), start_piece.size()));
      end = util::parse_unsigned(std::string_view(end_piece.data(), end_piece.size()));
    }
    // A number past 64 bits is refused like any other malformed range: read
    // as some other number it would show lines the caller did not ask for.
    if (!start || !end)
      return "Invalid lines format: '" + std::string(*lines) + "'. Use 'start-end', e.g. '40-60'.";
    const bool items = structured && content->is_array();
    const std::size_t count = items ? content->size() : all_lines.size();
    const std::size_t first = *start == 0 ? 0 : static_cast<std::size_t>(*start - 1);
    const std::size_t last = static_cast<std::size_t>(std::min<std::uint64_t>(*end, count));
    // A reversed range, or one that starts past the end, shows nothing.
    const std::size_t from = std::min(first, last);
    const std::string shown = std::to_string(*start) + "-" + std::to_string(last);
    Json out = without_content(element);
    if (items) {
      Json taken = Json::array();
      for (std::size_t i = from; i < last; ++i) taken.push_back((*content)[i]);
      out["content"] = std::move(taken);
      out["items_shown"] = shown;
      out["total_items"] = count;
    } else {
      out["content"] = join_lines(all_lines, from, last);
      out["lines_shown"] = shown;
    }
    return indented(out);
  }

  const std::string* type = util::string_member(element, "type");
  if (type && *type == "comment_segment" && content && content->is_array()) {
    Json summaries = Json::array();
    for (const Json& item : *content) {
      Json s = Json::object();
      s[keys::INDEX] = member_or_null(item, keys::INDEX);
      s[keys::AUTHOR] = member_or_null(item, keys::AUTHOR);
      s[keys::CREATED_AT] = member_or_null(item, keys::CREATED_AT);
      s[keys::AUTHOR_ASSOCIATION] = member_or_null(item, keys::AUTHOR_ASSOCIATION);
      s["snippet"] = snippet_of(item);
      summaries.push_back(std::move(s));
    }
    Json out = Json::object();
    out["element_id"] = std::string(element_id);
    out["type"] = "comment_segment";
    out["total_comments"] = content->size();
    out["hint"] = "Use lines='1-20' to paginate, or grep='pattern' to search.";
    out["comments"] = std::move(summaries);
    return indented(out);
  }
  return indented(element);
}

std::string ElementCache::fetch_issue(std::string_view repo, std::uint64_t number,
                                      std::optional<std::string_view> element_id,
                                      std::optional<std::string_view> lines,
                                      std::optional<std::string_view> grep, std::uint64_t context,
                                      bool refresh) {
  if (element_id) return retrieve(repo, number, *element_id, lines, grep, context);
  if (auto message = git_refs::validate_repo(repo)) return *message;
  if (!refresh) {
    const std::vector<std::string> ids = available(repo, number);
    if (!ids.empty())
      return "Cached " + std::string(repo) + "#" + std::to_string(number) + " \u2014 " +
             std::to_string(ids.size()) + " elements available: " + joined_ids(ids) +
             "\nUse element_id='...' to drill down, or refresh=True to re-fetch.";
  }
  auto fetched = github::fetch_issue_internal(repo, number);
  if (!fetched) return std::move(fetched.error());
  if (fetched->cache) store_elements(repo, number, *fetched->cache);
  std::string& text = fetched->document;
  if (text.size() <= OVERFLOW_LIMIT) return std::move(text);

  const std::size_t total_lines =
      static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
  const std::size_t total_chars = text.size();
  std::string head(overflow_head(text));
  Json overflow = Json::object();
  overflow["type"] = "overflow";
  overflow["total_chars"] = total_chars;
  overflow["total_lines"] = total_lines;
  overflow["content"] = std::move(text);
  items_[item_key(repo, number)].insert_or_assign("overflow", util::dump_compact(overflow));
  head += "\n\n... [" + std::to_string(total_chars) + " chars, " + std::to_string(total_lines) +
          " lines \u2014 truncated]\nUse element_id='overflow' with lines='N-M' or grep='pattern' "
          "to explore the full result.";
  return head;
}

}  // namespace corvane::cache
