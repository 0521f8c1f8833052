// The single-item fetch: one GitHub issue, pull request or Discussion turned
// into its discussion document and condensed to the default budgets.
//
// The issue endpoint decides what the number is: an issue or pull request is
// assembled from its comments and timeline and, for a pull request, its
// details, reviews, review comments and changed files, each list fetched by
// a worker thread of its own (two workers for an issue, six for a pull
// request); a number the issue endpoint does not know is asked for as a
// Discussion with one GraphQL query. The workers share only the repository
// reference and the number, touch nothing else, and are all joined before
// the call returns; a worker that fails, throws or cannot be started leaves
// its part of the document empty, never failing the fetch. The fetch is one
// call of the transport (one deadline, one answer budget, shared by its
// workers); a list that a bound cuts short keeps what arrived, and the
// document names it in `_incomplete`. Safe to call from several threads at
// once.
//
// The document as JSON values, and its builder driven by answers given
// directly, are in github/fetch_json.h; this header keeps to text.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "github/compact.h"

namespace corvane::github {

// The document of item `number` of `repo` (an `org/repo` reference the
// caller has checked), compacted with a fresh compaction cache: the indented
// document and the cache's compact JSON (fetch_item's values as text). Fails
// as fetch_item does: with the refusal of a repository with a dot part
// (repo_api_path) or the token message without a token (nothing is sent in
// either case), the failure text of the issue request (rate limit,
// forbidden, other status, transport), "#{} not found in {} (checked Issues,
// PRs, and Discussions)." when the number is neither an issue nor a
// Discussion, the failure text of the Discussion query when it failed for
// another reason than GitHub's not-found answer, or "Compaction error: {}".
[[nodiscard]] std::expected<compact::CompactionResult, std::string> fetch_issue_internal(
    std::string_view repo, std::uint64_t number);

// The message returned when no token is set (three paragraphs).
extern const std::string_view NO_TOKEN_MESSAGE;

}  // namespace corvane::github
