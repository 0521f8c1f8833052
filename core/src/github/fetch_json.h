// The single-item fetch in JSON values, for the parts of the core that keep
// the document and its drill-down elements as values (the element store):
// the compacted document and its compaction cache as trees, never as text,
// and the builder of the document from answers given directly. What the
// fetch requests, how its workers run and how it fails is said in
// github/fetch.h; every function here is safe to call from several threads
// at once.
//
// An internal header of core/src/github: its records hold JSON trees, so it
// includes the JSON library's full header; public headers include
// github/fetch.h, which keeps to text.
#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "github/transport.h"
#include "util/json.h"

namespace corvane::github {

// A fetched item: the compacted document (an object) and the compaction
// cache after compaction: an object holding the drill-down elements by id
// and the counter `_n`. The caller owns both. Dumped with
// util::dump_indented and util::dump_compact they are the texts of
// fetch_issue_internal, byte for byte.
struct FetchedItem {
  util::Json document;
  util::Json cache;
};

// The document of item `number` of `repo`, compacted with a fresh cache
// ({"_n": 0}) to the default budgets. Fails as fetch_issue_internal does.
[[nodiscard]] std::expected<FetchedItem, Failure> fetch_item(std::string_view repo,
                                                             std::uint64_t number);

// What the requests of one fetch answered, parsed: the issue (absent when
// the issue endpoint did not know the number), the lists and the pull
// request's details (each absent when its request failed or was not made),
// and the `data` of the Discussion query (absent when it failed). The
// comments and the timeline are read from both ends (their middle pages may
// be skipped); the pull request's lists are read whole. `cuts` names the
// lists that a bound of the call (its deadline, the page limit, its answer
// budget) cut short; the document then says so in its member `_incomplete`,
// "Fetch incomplete: {cuts joined by "; "}.".
struct ItemAnswers {
  std::optional<util::Json> issue;
  std::optional<Bookends> comments, timeline;
  std::optional<util::Json> details;
  std::optional<std::vector<util::Json>> reviews, review_comments, files;
  std::optional<util::Json> discussion;
  std::vector<std::string> cuts;
};

// The second half of fetch_item, without a request: the document of item
// `number` of `repo` built from `answers` (an issue or pull request when
// `issue` is given, else the Discussion), its related references and its
// compaction. Fails with fetch_item's Kind::no_item and Kind::compaction.
// Lets the readers of the answers be driven directly.
[[nodiscard]] std::expected<FetchedItem, Failure> document_from_answers(std::string_view repo,
                                                                        std::uint64_t number,
                                                                        const ItemAnswers& answers);

}  // namespace corvane::github
