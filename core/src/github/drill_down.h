// The drill-down: one stored element rendered for an agent as indented JSON
// (keys sorted), by pattern, by line or item range, as a digest of a comment
// segment, or whole. The line windows are grep/lines.h's, the search of
// structured content is the JSON-field walk of grep/json_grep.h, and the
// pattern comes from the per-thread last-pattern cache of util/regex.h.
//
// Pure apart from that cache, and safe to call from several threads on
// elements no one writes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"

namespace corvane::cache {

// The element `element_id` (`element`) as `retrieve` shows it: the matches
// of `grep` with `context` lines around them, else the lines or items of the
// range `lines` ("start-end"), else a digest of a comment segment, else the
// whole element. A pattern that does not compile and a range of another
// form come back as their failure texts.
std::string drill_down(std::string_view element_id, const util::Json& element,
                       std::optional<std::string_view> lines, std::optional<std::string_view> grep,
                       std::uint64_t context);

// The answer for an id the item does not hold, listing `ids` (the item's,
// sorted), or saying that nothing is cached when there are none.
std::string not_found_text(std::string_view element_id, std::string_view repo, std::uint64_t number,
                           const std::vector<std::string>& ids);

// The answer for an item that is fetched again while it holds the elements
// `ids` (sorted, at least one): what is cached and how to drill down.
std::string cached_text(std::string_view repo, std::uint64_t number,
                        const std::vector<std::string>& ids);

}  // namespace corvane::cache
