/*
 * Puts a text interface over one shared store of parsed elements. Text is parsed before it reaches
 * the store, so a parse failure leaves the earlier set in place, and reads answer from the store
 * alone. Only fetching without an element id can go out for new content, and a later drill-down
 * then finds what that fetch stored.
 */
#include "github/cache.h"

#include <nlohmann/json.hpp>

#include "github/compact.h"
#include "github/document_keys.h"
#include "github/drill_down.h"
#include "github/failure.h"
#include "github/fetch_and_store.h"
#include "github/git_refs.h"

namespace corvane::cache {

void ElementCache::store_elements(std::string_view repo, std::uint64_t number,
                                  std::string_view elements_json) {
  if (auto parsed = util::parse_json(elements_json))
    store_.replace(repo, number, std::move(*parsed));
}

std::expected<std::string, std::string> ElementCache::compact_and_store(
    std::string_view repo, std::uint64_t number, std::string_view discussion_json) {
  auto document = compact::read_discussion(discussion_json);
  if (!document) return std::unexpected(std::move(document.error()));
  // Numbering restarts with each call: the counter at 0 makes the first numbered element end in 1,
  // say a patch, then 2 for the next. The same id can therefore mean different content after
  // another compaction, which is why the set is replaced below and not merged.
  util::Json cache = {{keys::COUNTER, std::uint64_t{0}}};
  // Edits the document in place and fills the cache, so it must run before the cache is moved into
  // the store.
  compact::compact_document(*document, &cache, compact::DEFAULT_BUDGET,
                            compact::DEFAULT_ITEM_BUDGET);
  store_.replace(repo, number, std::move(cache));
  return util::dump_indented(*document);
}

void ElementCache::update_elements(std::string_view repo, std::uint64_t number,
                                   std::string_view elements_json) {
  if (auto parsed = util::parse_json(elements_json)) store_.merge(repo, number, std::move(*parsed));
}

std::optional<std::string> ElementCache::get(std::string_view repo, std::uint64_t number,
                                             std::string_view element_id) const {
  const Element element = store_.find(repo, number, element_id);
  if (!element) return std::nullopt;
  return util::dump_compact(*element);
}

std::vector<std::string> ElementCache::available(std::string_view repo,
                                                 std::uint64_t number) const {
  return store_.ids(repo, number);
}

std::string ElementCache::retrieve(std::string_view repo, std::uint64_t number,
                                   std::string_view element_id,
                                   std::optional<std::string_view> lines,
                                   std::optional<std::string_view> grep,
                                   std::uint64_t context) const {
  const Element element = store_.find(repo, number, element_id);
  if (!element) return not_found_text(element_id, repo, number, store_.ids(repo, number));
  return drill_down(element_id, *element, lines, grep, context);
}

std::string ElementCache::fetch_issue(std::string_view repo, std::uint64_t number,
                                      std::optional<std::string_view> element_id,
                                      std::optional<std::string_view> lines,
                                      std::optional<std::string_view> grep, std::uint64_t context,
                                      bool refresh) {
  // An element id settles the call here: `refresh` is ignored and `repo` is not validated, since
  // nothing is fetched.
  if (element_id) return retrieve(repo, number, *element_id, lines, grep, context);
  if (auto message = git_refs::validate_repo(repo)) return *message;
  if (!refresh) {
    const std::vector<std::string> ids = store_.ids(repo, number);
    // An item whose compaction produced no elements looks the same as an unknown one, so it is
    // fetched again on every call.
    if (!ids.empty()) return cached_text(repo, number, ids);
  }
  auto text = fetch_and_store(store_, repo, number);
  if (!text) return github::describe(text.error());
  return std::move(*text);
}

}  // namespace corvane::cache
