// The element cache: the drill-down elements that compaction takes out of a
// fetched issue, pull request or Discussion, kept per (repository, number)
// so that an agent can read the condensed text first and ask for the
// removed parts afterwards, by element id, line range or pattern.
//
// The edge where element values meet text: element texts are read here
// (malformed ones are ignored) and elements leave as text. The parts are
// the store (element_store.h, parsed values), the drill-down (drill_down.h)
// and the fetch-and-store step (fetch_and_store.h). Every outcome is a
// returned text or value; nothing here fails loudly.
//
// Not thread-safe: the owner admits one writer or any number of readers at
// a time (the Python object's holds).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "github/element_store.h"
#include "util/json.h"

namespace corvane::cache {

// Lines of context around a grep match when the caller gives none.
inline constexpr std::uint64_t DEFAULT_CONTEXT = 3;

class ElementCache {
 public:
  ElementCache() = default;
  ElementCache(ElementCache&&) noexcept = default;
  ElementCache& operator=(ElementCache&&) noexcept = default;

  // Replaces the element set of the item with the members of the JSON object
  // `elements_json` whose keys do not begin with "_" (the empty key is
  // kept). A text that is not a JSON object changes nothing.
  void store_elements(std::string_view repo, std::uint64_t number, std::string_view elements_json);

  // Compacts the discussion document `discussion_json` with a fresh
  // compaction cache and the default budgets, replaces the item's elements
  // with the ones compaction made and returns the compacted document as
  // indented JSON. Fails as compact::read_discussion does, storing nothing.
  [[nodiscard]] std::expected<std::string, std::string> compact_and_store(
      std::string_view repo, std::uint64_t number, std::string_view discussion_json);

  // The same members merged into the item's set (made empty when absent),
  // replacing elements of the same id.
  void update_elements(std::string_view repo, std::uint64_t number, std::string_view elements_json);

  // The element as compact JSON (keys sorted); absent when not stored.
  std::optional<std::string> get(std::string_view repo, std::uint64_t number,
                                 std::string_view element_id) const;

  // The item's element ids sorted by bytes; empty when the item is unknown.
  std::vector<std::string> available(std::string_view repo, std::uint64_t number) const;

  // With an element id, what `retrieve` returns. Otherwise checks `repo`,
  // answers with the cached notice when the item holds elements and no
  // `refresh` is asked, else fetches the item, stores its elements
  // (replacing the earlier set) and returns the compacted text, or its head
  // and a note when it is over OVERFLOW_LIMIT (fetch_and_store.h). Failures
  // are the returned text: the repository message, or a failed fetch
  // (github::fetch_item) as github::describe words it, storing nothing.
  std::string fetch_issue(std::string_view repo, std::uint64_t number,
                          std::optional<std::string_view> element_id,
                          std::optional<std::string_view> lines,
                          std::optional<std::string_view> grep, std::uint64_t context,
                          bool refresh);

  // One element for an agent, as `drill_down` renders it; an unknown id
  // comes back as its failure text. Parses nothing.
  std::string retrieve(std::string_view repo, std::uint64_t number, std::string_view element_id,
                       std::optional<std::string_view> lines, std::optional<std::string_view> grep,
                       std::uint64_t context) const;

 private:
  ElementStore store_;
};

}  // namespace corvane::cache
