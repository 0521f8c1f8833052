/*
 * Keeps two levels of hash maps, from a packed item key to a set and from an element id to a
 * shared constant JSON value. Writes wrap the incoming value in a new shared pointer, so replacing
 * an element leaves a reader's older pointer intact. Reads go through `find_set` and never create
 * an item, while `merge` and `put` create it on demand.
 */
#include "github/element_store.h"

#include <algorithm>
#include <cstring>
#include <nlohmann/json.hpp>

namespace corvane::cache {
namespace {

// Keys that begin with "_" are the compaction cache's bookkeeping, not
// elements.
bool is_element_key(const std::string& key) { return key.empty() || key[0] != '_'; }

}  // namespace

std::string ElementStore::item_key(std::string_view repo, std::uint64_t number) {
  std::string key(sizeof number, '\0');
  // The number is copied in the machine's own byte order, so the key is meant for lookup in this
  // process. Its fixed width makes a separator unnecessary: "a/b" gives 8 + 3 = 11 bytes.
  std::memcpy(key.data(), &number, sizeof number);
  key += repo;
  return key;
}

const ElementStore::ElementSet* ElementStore::find_set(std::string_view repo,
                                                       std::uint64_t number) const {
  const auto it = items_.find(item_key(repo, number));
  return it == items_.end() ? nullptr : &it->second;
}

void ElementStore::replace(std::string_view repo, std::uint64_t number, util::Json&& elements) {
  if (!elements.is_object()) return;
  // Built aside and moved in last, so an exception while filling it leaves the old set whole.
  ElementSet set;
  for (auto& [key, value] : elements.get_ref<util::Json::object_t&>())
    if (is_element_key(key)) set.emplace(key, std::make_shared<const util::Json>(std::move(value)));
  items_[item_key(repo, number)] = std::move(set);
}

void ElementStore::merge(std::string_view repo, std::uint64_t number, util::Json&& elements) {
  if (!elements.is_object()) return;
  // Creates the set even if no key passes the filter; `ids` reports such an item as empty, like an
  // unknown one.
  ElementSet& set = items_[item_key(repo, number)];
  for (auto& [key, value] : elements.get_ref<util::Json::object_t&>())
    if (is_element_key(key))
      set.insert_or_assign(key, std::make_shared<const util::Json>(std::move(value)));
}

void ElementStore::put(std::string_view repo, std::uint64_t number, std::string_view element_id,
                       util::Json&& element) {
  items_[item_key(repo, number)].insert_or_assign(
      std::string(element_id), std::make_shared<const util::Json>(std::move(element)));
}

Element ElementStore::find(std::string_view repo, std::uint64_t number,
                           std::string_view element_id) const {
  const ElementSet* set = find_set(repo, number);
  if (!set) return nullptr;
  const auto it = set->find(element_id);
  return it == set->end() ? nullptr : it->second;
}

std::vector<std::string> ElementStore::ids(std::string_view repo, std::uint64_t number) const {
  std::vector<std::string> out;
  if (const ElementSet* set = find_set(repo, number)) {
    out.reserve(set->size());
    for (const auto& entry : *set) out.push_back(entry.first);
  }
  // Hash map order is unspecified, so the sort is what makes the listing repeatable.
  std::sort(out.begin(), out.end());  // std::string compares bytes as unsigned
  return out;
}

}  // namespace corvane::cache
