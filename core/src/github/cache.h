// The element cache: the drill-down elements that compaction takes out of a
// fetched issue, pull request or Discussion, kept in memory per (repository,
// number) so that an agent can read the condensed text first and ask for
// the removed parts afterwards, by element id, line range or pattern.
//
// `fetch_issue` drives the whole road of one item: it answers from the
// cache when the item was fetched before, else runs the single-item fetch,
// stores the elements of its compaction cache and spills a result over
// 100,000 bytes into an element of its own (`overflow`), returning a head of
// it with a note. Every outcome is a returned text or value; nothing here
// fails loudly, and malformed element texts are ignored.
//
// Not thread-safe: the owner admits one writer or any number of readers at
// a time (the Python object's holds). The compiled grep pattern is cached
// per thread; the line-range pattern is built once per process.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "util/seeded_hash.h"

namespace corvane::cache {

// Lines of context around a grep match when the caller gives none.
inline constexpr std::uint64_t DEFAULT_CONTEXT = 3;

// A fetched text longer than this many bytes is stored as `overflow`...
inline constexpr std::size_t OVERFLOW_LIMIT = 100000;
// ...and only a head of at most this many bytes is returned.
inline constexpr std::size_t OVERFLOW_HEAD = 40000;

// The head of an oversized text that `fetch_issue` returns: its first
// OVERFLOW_HEAD bytes cut back to a character boundary, then to the last
// line feed (dropped with what follows) unless that stands at position 0
// or there is none. A view into `text`.
std::string_view overflow_head(std::string_view text);

class ElementCache {
 public:
  ElementCache() = default;
  ElementCache(ElementCache&&) noexcept = default;
  ElementCache& operator=(ElementCache&&) noexcept = default;

  // Replaces the element set of the item with the members of the JSON object
  // `elements_json` whose keys do not begin with "_" (the empty key is
  // kept). A text that is not a JSON object changes nothing.
  void store_elements(std::string_view repo, std::uint64_t number, std::string_view elements_json);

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
  // and a note when it is over OVERFLOW_LIMIT. Failures are the returned text.
  std::string fetch_issue(std::string_view repo, std::uint64_t number,
                          std::optional<std::string_view> element_id,
                          std::optional<std::string_view> lines,
                          std::optional<std::string_view> grep, std::uint64_t context,
                          bool refresh);

  // One element for an agent, as indented JSON: the matches of `grep` with
  // `context` lines around them, else the lines or items of the range
  // `lines` ("start-end"), else a digest of a comment segment or the whole
  // element. Unknown ids, patterns that do not compile and ranges of another
  // form come back as their failure texts.
  std::string retrieve(std::string_view repo, std::uint64_t number, std::string_view element_id,
                       std::optional<std::string_view> lines, std::optional<std::string_view> grep,
                       std::uint64_t context) const;

 private:
  // Element id -> the element's compact JSON text.
  using ElementSet =
      std::unordered_map<std::string, std::string, util::SeededStringHash, std::equal_to<>>;
  // The item key: the number's 8 bytes, then the repository text.
  using ItemMap =
      std::unordered_map<std::string, ElementSet, util::SeededStringHash, std::equal_to<>>;

  static std::string item_key(std::string_view repo, std::uint64_t number);
  const ElementSet* find(std::string_view repo, std::uint64_t number) const;

  ItemMap items_;
};

}  // namespace corvane::cache
