// The fetch-and-store step of the element cache: one item fetched over the
// network, its drill-down elements stored, and a result too long to return
// whole spilled into an element of its own (`overflow`) with a head of it
// returned instead.
//
// Not thread-safe on one store: the caller holds its writer's hold. A
// failed fetch is returned as its Failure (github/failure.h), for the
// caller to word; nothing here fails loudly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "github/element_store.h"
#include "github/failure.h"
#include "util/json.h"

namespace corvane::cache {

// A fetched text longer than this many bytes is stored as `overflow`...
inline constexpr std::size_t OVERFLOW_LIMIT = 100000;
// ...and only a head of at most this many bytes is returned.
inline constexpr std::size_t OVERFLOW_HEAD = 40000;

// The head of an oversized text that the fetch returns: its first
// OVERFLOW_HEAD bytes cut back to a character boundary, then to the last
// line feed (dropped with what follows) unless that stands at position 0
// or there is none. A view into `text`.
std::string_view overflow_head(std::string_view text);

// Runs the single-item fetch of item `number` of `repo`, then
// `store_fetched` on its result, and returns what that returns. Fails as
// github::fetch_item does, leaving `store` as it was.
[[nodiscard]] std::expected<std::string, github::Failure> fetch_and_store(ElementStore& store,
                                                                          std::string_view repo,
                                                                          std::uint64_t number);

// What one fetch gave, stored: `elements` (the compaction cache, taken
// over) replaces the item's elements unless it is no object (null when the
// fetch made none). Returns `document` (taken over), or when it is over
// OVERFLOW_LIMIT bytes stores it whole as the element `overflow` (with its
// size in bytes and lines) and returns its head and a note.
std::string store_fetched(ElementStore& store, std::string_view repo, std::uint64_t number,
                          util::Json&& elements, std::string&& document);

}  // namespace corvane::cache
