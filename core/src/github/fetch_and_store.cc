/*
 * Turns one fetched item into stored elements plus the text handed back to the caller. The fetch
 * and the dump to text finish before the store is first touched. The item's elements are then
 * replaced, and an oversized text is added to them as one more element, its head returned with a
 * note on how to read the rest.
 */
#include "github/fetch_and_store.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "github/document_keys.h"
#include "github/fetch_json.h"
#include "util/utf8.h"

namespace corvane::cache {

using util::Json;

std::string_view overflow_head(std::string_view text) {
  std::string_view head = text.substr(0, util::floor_char_boundary(text, OVERFLOW_HEAD));
  // A line feed at position 0 is not cut at, since that would leave an empty head.
  if (const auto nl = head.rfind('\n'); nl != std::string_view::npos && nl > 0)
    head = head.substr(0, nl);
  return head;
}

std::expected<std::string, github::Failure> fetch_and_store(ElementStore& store,
                                                            std::string_view repo,
                                                            std::uint64_t number) {
  auto fetched = github::fetch_item(repo, number);
  if (!fetched) return std::unexpected(std::move(fetched.error()));
  std::string document = util::dump_indented(fetched->document);
  // Frees the tree once its text exists, so both are not held during storing.
  fetched->document = Json();
  return store_fetched(store, repo, number, std::move(fetched->cache), std::move(document));
}

std::string store_fetched(ElementStore& store, std::string_view repo, std::uint64_t number,
                          Json&& elements, std::string&& document) {
  // Must precede the put below, or the replacement could discard the new overflow element.
  store.replace(repo, number, std::move(elements));
  if (document.size() <= OVERFLOW_LIMIT) return std::move(document);

  // "a\nb" counts as 2 lines, "a\nb\n" as 3.
  const std::size_t total_lines =
      static_cast<std::size_t>(std::count(document.begin(), document.end(), '\n')) + 1;
  const std::size_t total_chars = document.size();
  // Copied, because the view would dangle once `document` is moved from below.
  std::string head(overflow_head(document));
  Json overflow = Json::object();
  overflow[keys::TYPE] = keys::element_type::OVERFLOW;
  overflow[keys::TOTAL_CHARS] = total_chars;
  overflow[keys::TOTAL_LINES] = total_lines;
  overflow[keys::CONTENT] = std::move(document);
  store.put(repo, number, keys::element_id::OVERFLOW, std::move(overflow));
  head += "\n\n... [" + std::to_string(total_chars) + " chars, " + std::to_string(total_lines) +
          " lines \u2014 truncated]\nUse element_id='overflow' with lines='N-M' or grep='pattern' "
          "to explore the full result.";
  return head;
}

}  // namespace corvane::cache
