// Text condensing: collapsing of long code blocks and details sections,
// shortening of one text at a byte limit, and compaction of a whole
// discussion document (issue, pull request or Discussion) to a size budget.
//
// Whatever compaction takes out goes into a compaction cache: a JSON object
// of drill-down elements keyed by element id, plus the counter `_n` (the last
// element number issued). Between parts of the core the document and the
// cache are JSON values (compact_document); the text entries read and write
// them as JSON text for callers outside it. Without a cache, texts are
// shortened the same way but nothing taken out is kept.
//
// Element ids: `patch_<n>`, `cb_<n>`, `details_<n>`, `review_<n>` and
// `comment_<n>` (the full body of a shortened comment) take the next number
// of `_n`, so numbers are unique across the prefixes. A thread digest stores
// the middle comments of a long thread under `comment_<position>` (0-based
// position in the thread) and the whole middle under `comments_middle`,
// without taking numbers.
//
// The two kinds of `comment_` ids never share an id: the digest runs before
// any comment is shortened and its ids are fixed (its highlights point at
// them), so a shortened comment whose number would land on an id that is
// already stored (a digest element, or anything a caller's cache holds)
// draws the next number instead, until its id is free. Both kinds therefore
// keep what they promise: `comment_<position>` the middle comment,
// `comment_<n>` the full body of its own shortened comment.
//
// Review comments are previewed twice when the budget demands it: a preview
// already in the document (from the earlier, milder pass or an earlier
// compaction) keeps its element and id and is shortened again from the full
// body that element holds, or from its own preview text without a cache.
//
// Caller input outside the document model: a discussion text that is not a
// JSON object is refused with a message; arrays whose elements are not
// objects have those elements skipped and carried through unchanged; a cache
// text that is JSON but neither an object nor null counts as no cache, like
// text that does not parse (no cache comes back). A cache that is null is an
// empty one that turns into an object when the first element (a thread
// digest's included) is stored in it, and comes back as null when none is.
// JSON nested more than 128 levels deep, and a value followed by a NUL byte,
// count as text that does not parse.
//
// Every function is pure apart from its arguments; the two fixed patterns
// are built once per process and shared read-only, so all functions are
// safe to call from several threads at once.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "util/json.h"

namespace corvane::compact {

// Budgets of `compact_discussion` when none is given, in bytes.
inline constexpr std::uint64_t DEFAULT_BUDGET = 60000;
inline constexpr std::uint64_t DEFAULT_ITEM_BUDGET = 15000;

// The mark appended to a text cut at its limit (14 bytes).
inline constexpr std::string_view TRUNCATION_MARK = "\u2026[truncated]";

// A collapsed text and the updated cache (compact JSON; absent when no cache
// text was given or it was not a usable cache).
struct CollapsedText {
  std::string text;
  std::optional<std::string> cache;
};

// A shortened text, whether it was cut, and the updated cache as above.
struct ShortenedText {
  std::string text;
  bool truncated = false;
  std::optional<std::string> cache;
};

// A compacted discussion: the document as indented JSON (two spaces, keys
// sorted) and the cache after compaction as compact JSON (keys sorted),
// absent when no usable cache text was given.
struct CompactionResult {
  std::string document;
  std::optional<std::string> cache;
};

// Replaces fenced code blocks of more than 20 inner lines by their first and
// last five lines and details sections of at least 4 inner lines by one
// placeholder line, storing what was hidden as `code_block` and `details`
// elements of the cache. A text with nothing to collapse comes back
// unchanged. Never fails.
CollapsedText collapse_code_blocks(std::string_view text,
                                   std::optional<std::string_view> cache_json);

// Collapses `text` as above, then cuts it at the largest character boundary
// not beyond `limit` bytes and appends TRUNCATION_MARK when it is still
// longer. `truncated` says whether it was cut. Never fails.
ShortenedText compact_text(std::string_view text, std::uint64_t limit,
                           std::optional<std::string_view> cache_json);

// Compacts the discussion document `discussion_json` to `budget` bytes
// (DEFAULT_BUDGET when absent) with the per-item limit `item_budget`
// (DEFAULT_ITEM_BUDGET when absent). Fails only with "Invalid JSON: {}" when
// the document text does not parse (or is not a JSON object); a cache text
// that does not parse is compaction without a cache.
[[nodiscard]] std::expected<CompactionResult, std::string> compact_discussion(
    std::string_view discussion_json, std::optional<std::string_view> cache_json,
    std::optional<std::uint64_t> budget, std::optional<std::uint64_t> item_budget);

// The document of the text `discussion_json` as compact_discussion reads it:
// fails with "Invalid JSON: {}" when the text does not parse or is not a
// JSON object.
[[nodiscard]] std::expected<util::Json, std::string> read_discussion(
    std::string_view discussion_json);

// Compacts the document `document` in place, as compact_discussion does its
// text: to `budget` bytes with the per-item limit `item_budget`, storing what
// it takes out in `*cache` (an object, or null, which becomes an object at
// the first element stored; no cache when `cache` is null or points at JSON
// of another kind). A `document` that is not an object is left as it is.
// The sizes it measures are those of the document's compact text as
// util::dump_compact writes it, so for a document whose strings are valid
// UTF-8 (as every parsed text's are) the result is the one
// compact_discussion gives for that text. Never fails; the caller owns both
// values.
void compact_document(util::Json& document, util::Json* cache,
                      std::uint64_t budget = DEFAULT_BUDGET,
                      std::uint64_t item_budget = DEFAULT_ITEM_BUDGET);

}  // namespace corvane::compact
