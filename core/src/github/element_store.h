// The element store: the drill-down elements of fetched issues, pull
// requests and Discussions, kept in memory per item (repository, number) as
// parsed JSON values, so that reading one back never parses it again. It
// only stores: rendering an element is drill_down.h's, fetching is
// fetch_and_store.h's, and text is made or read only at the edge (the
// element cache of cache.h).
//
// Not thread-safe: the owner admits one writer or any number of readers at
// a time. An element handed out by `find` is immutable and shared, so it
// stays valid after the store drops or replaces it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "util/json.h"
#include "util/seeded_hash.h"

namespace corvane::cache {

// One stored element; never null inside the store.
using Element = std::shared_ptr<const util::Json>;

class ElementStore {
 public:
  ElementStore() = default;
  ElementStore(ElementStore&&) noexcept = default;
  ElementStore& operator=(ElementStore&&) noexcept = default;

  // Replaces the item's element set with the members of the object
  // `elements` whose keys do not begin with "_" (the empty key is kept),
  // taking them over. A value that is not an object changes nothing.
  void replace(std::string_view repo, std::uint64_t number, util::Json&& elements);

  // The same members merged into the item's set (made empty when absent),
  // replacing elements of the same id.
  void merge(std::string_view repo, std::uint64_t number, util::Json&& elements);

  // Stores `element` under `element_id`, whatever the id, replacing an
  // element of that id (the item's set is made when absent).
  void put(std::string_view repo, std::uint64_t number, std::string_view element_id,
           util::Json&& element);

  // The element, shared; null when not stored.
  Element find(std::string_view repo, std::uint64_t number, std::string_view element_id) const;

  // The item's element ids sorted by bytes; empty when the item is unknown.
  std::vector<std::string> ids(std::string_view repo, std::uint64_t number) const;

 private:
  // Element id -> the element.
  using ElementSet =
      std::unordered_map<std::string, Element, util::SeededStringHash, std::equal_to<>>;
  // The item key: the number's 8 bytes, then the repository text.
  using ItemMap =
      std::unordered_map<std::string, ElementSet, util::SeededStringHash, std::equal_to<>>;

  static std::string item_key(std::string_view repo, std::uint64_t number);
  const ElementSet* find_set(std::string_view repo, std::uint64_t number) const;

  ItemMap items_;
};

}  // namespace corvane::cache
