// Listing and search of the issues, pull requests and Discussions of one
// repository, as plain texts for an agent: a header line and one line per
// item, or one sentence. Issues and pull requests come from the REST API,
// Discussions from GraphQL; one request per kind, at most 100 items, nothing
// cached. Failures are values (github/failure.h) until the entry point
// returns them as the text. Runs on the calling thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "github/failure.h"

namespace corvane::github {

// The arguments of `github_issues_impl` in their order, with the defaults
// the Python surface gives when they are not passed (the binding fills the
// record field by field from the keyword arguments).
struct IssuesArgs {
  std::optional<std::string_view> repo;
  std::optional<std::uint64_t> number;
  std::optional<std::string_view> query;
  std::string_view kind = "all";
  std::string_view state = "open";
  std::optional<std::string_view> sort;
  std::uint64_t limit = 20;
  std::optional<std::string_view> labels;
};

// The entry behind `github_issues`: finds the repository (`repo`, else the
// `origin` remote of the current directory), checks it, then fetches item
// `number` when given, else searches for `query` when given (an empty query
// counts), else lists. Returns the result text, or a failure sentence (the
// entry's own, or a Failure as `describe` words it).
std::string github_issues_impl(const IssuesArgs& args);

// One list request for `kind` ("issue", "pr", "discussion", anything else:
// the mixed list of the issues endpoint). Returns the text; fails with the
// refusal of the repository (bad_repo_name, or bad_repo_format for
// Discussions), or the failure of the request (Request::rest, or
// Request::graphql for Discussions).
[[nodiscard]] std::expected<std::string, Failure> list_issues_internal(
    std::string_view repo, std::string_view kind, std::string_view state, std::string_view sort,
    std::uint64_t limit, std::optional<std::string_view> labels);

// A search for `kind`; any kind but the three searches issues, pull
// requests and Discussions in turn and joins the blocks that found something
// (a block whose request failed counts as one that found something, and
// stands as its failure's text). Fails with the refusal of a label, or, for
// a single kind, the failure of its request (Request::search, or
// Request::graphql for Discussions).
[[nodiscard]] std::expected<std::string, Failure> search_issues_dispatch(
    std::string_view repo, std::string_view query, std::string_view kind, std::string_view state,
    std::optional<std::string_view> sort, std::uint64_t limit,
    std::optional<std::string_view> labels);

// Which answer `render_answer` reads.
enum class AnswerKind {
  list,               // a REST issues or pulls list (an array)
  search,             // a REST search answer ({"total_count", "items"})
  discussion_list,    // the `data` of the GraphQL Discussions list
  discussion_search,  // the `data` of the GraphQL Discussions search
};

// The text the listing or search gives for one answer `body` (JSON text, read
// as the transport reads an answer), without any request: `kind`, `state`,
// `query` and `limit` are those of the request (at most min(limit, 100)
// items are shown). The same readers the requests use, so they can be tried
// on any answer offline. Returns the text, or "JSON parse error: {}" for a
// body that does not parse.
std::string render_answer(AnswerKind what, std::string_view body, std::string_view repo,
                          std::string_view kind, std::string_view state, std::string_view query,
                          std::uint64_t limit = 100);

// The qualifiers appended to a search text: " repo:…", the type, the state
// and one " label:…" per comma-separated label, in double quotes when it
// holds white space or a control. Fails with the refusal
// Failure::Kind::bad_label ("Invalid label: '{}'. …") of a label holding a
// double quote or a backslash, which no quoting keeps one value.
[[nodiscard]] std::expected<std::string, Failure> build_search_qualifiers(
    std::string_view repo, std::string_view kind, std::string_view state,
    std::optional<std::string_view> labels);

}  // namespace corvane::github
