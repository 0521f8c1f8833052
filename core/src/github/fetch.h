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
#include "github/failure.h"

namespace corvane::github {

// The document of item `number` of `repo` (an `org/repo` reference the
// caller has checked), compacted with a fresh compaction cache: the indented
// document and the cache's compact JSON (fetch_item's values as text).
// Fails, with a Failure the caller words with `describe`:
//   - the refusal of a repository with a dot part (repo_api_path), or
//     Kind::no_token of Request::fetch without a token; nothing is sent;
//   - the failure of the issue request (Request::rest) other than a 404
//     (rate limit, forbidden, other status, transport, deadline, parse);
//   - after a 404, the failure of the Discussion query (Request::graphql)
//     unless GitHub answered that the Discussion does not exist;
//   - Kind::no_item (`target` the repository, `number` the number) when the
//     number is neither an issue or pull request nor a Discussion;
//   - Kind::compaction when the document nests deeper than the JSON
//     readers accept, `detail` being compaction's message for its text.
[[nodiscard]] std::expected<compact::CompactionResult, Failure> fetch_issue_internal(
    std::string_view repo, std::uint64_t number);

}  // namespace corvane::github
