// Failures of the requests to GitHub and of the single-item fetch, as
// values. The transport makes one from a failed exchange or an answer it
// refuses, the fetch one for a token it lacks, an item that does not exist
// or a document compaction refuses; code decides on its kind and status,
// never on words; `describe` words it, once, where a failure leaves the
// component as text (the entry points that return a text for Python:
// git_api_internal, github_issues_impl, ElementCache::fetch_issue). Plain
// values: safe to copy and to hand between threads.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace corvane::github {

// Which request failed. The same outcome is worded differently for each.
enum class Request {
  rest,     // gh_get
  page,     // a page of gh_get_pages
  search,   // the REST issue search
  graphql,  // gh_graphql
  fetch,    // the single-item fetch as a whole (fetch_item), for its own failures
};

// One failure of a request, or a refusal before any request.
struct Failure {
  enum class Kind {
    // Refusals, nothing sent; `target` is the refused text as given:
    bad_repo_name,    // a repository with a part that is . or .. (repo_api_path)
    bad_repo_format,  // a repository without a '/' (the Discussions list)
    bad_api_path,     // an API path with a dot segment (api_path_refusal)
    bad_label,        // a search label no quoting keeps one value
    // Failures of a request or of the fetch:
    no_token,      // a GraphQL request or a single-item fetch without a token; nothing sent
    transport,     // no answer: `detail` is the client's description (the base URL
                   // setting, libcurl, name resolution, connection, TLS, the redirect
                   // limit, an answer past its size limit)
    deadline,      // the call's deadline ended the exchange: `detail` says so
    budget,        // the call's answer budget refused a page: `detail` says so
    rate_limited,  // status 403 whose body, lower-cased, says "rate limit"
    status,        // any other status of 400 or more
    parse,         // the answer is not JSON: `detail` is the parser's message
    graphql,       // the GraphQL answer holds errors: `detail` is the first one's
                   // message ("Unknown GraphQL error" without one)
    no_data,       // the GraphQL answer holds neither errors nor `data`
    no_item,       // the fetch found item `number` of repository `target` neither
                   // as an issue or pull request nor as a Discussion
    compaction,    // compaction refused the fetched document: `detail` is its message
  };

  Kind kind = Kind::transport;
  Request request = Request::rest;
  // For rate_limited and status: the HTTP status, with the answer's body
  // (lossy UTF-8) in `detail`; 0 otherwise.
  long status = 0;
  std::string detail;
  // For rate_limited and status: the path or URL the caller asked for
  // (lossy UTF-8), the URL of the last request, and whether redirects led
  // there from `first_url`. For no_item, `target` is the repository; for a
  // refusal, the refused text.
  std::string target;
  std::string url;
  std::string first_url;
  bool redirected = false;
  // For graphql: every error is of GitHub's type NOT_FOUND (its answer for a
  // repository or an item that does not exist).
  bool not_found = false;
  // For no_item: the number of the item.
  std::uint64_t number = 0;

  // A refusal of kind `kind` (one of the bad_* kinds) of `target`.
  static Failure refusal(Kind kind, std::string_view target);
  // A failure of the single-item fetch (Request::fetch) of kind `kind`.
  static Failure of_fetch(Kind kind);
};

// The text of `f`, the one place where failures are worded. By request:
//   rest:    "GitHub API error: {}" (no answer), "GitHub API rate limit exceeded. Set
//            GITHUB_TOKEN or GH_TOKEN env var for higher limits.", "GitHub API forbidden:
//            {body}" (other 403), "Not found: {target}" (404), "GitHub API error ({status}):
//            {body}", "JSON parse error: {}";
//   page:    as rest, but any other status of 400 or more (404 too) gives "GitHub API
//            error: {url}: status code {status}", plus " (redirected from {first_url})";
//   search:  "GitHub search error: {}" (no answer), "GitHub API rate limit exceeded. Set
//            GITHUB_TOKEN or GH_TOKEN for higher limits.", the forbidden text, "GitHub
//            search validation error: {body}" (422), "GitHub search error: {url}: status
//            code {status}" (with the redirect note), "JSON parse error: {}";
//   graphql: "GitHub token required for Discussions (GraphQL API). Set GITHUB_TOKEN or
//            GH_TOKEN." (no token), "GitHub GraphQL error: {}" (no answer, or the first
//            error's message), "GitHub token is invalid or expired. Check GITHUB_TOKEN /
//            GH_TOKEN." (401), "GitHub GraphQL error ({status}): {body}", "GraphQL JSON
//            parse error: {}", "GitHub GraphQL: no 'data' in response";
//   fetch:   "No GitHub token found. …" (no token: three paragraphs, 316 bytes), "#{number}
//            not found in {target} (checked Issues, PRs, and Discussions)." (no_item),
//            "Compaction error: {detail}" (compaction).
// A refusal, whatever the request: "Invalid repo name: \"{target}\". A part that is . or ..
// (also percent-encoded, as %2e%2e) would move the request out of the repository.",
// "Invalid repo format: {target}", "Invalid API path: \"{target}\". A segment that is . or ..
// (also percent-encoded, as %2e%2e) would move the request out of its scope.", "Invalid
// label: '{target}'. A label in a search cannot hold a double quote or a backslash."
std::string describe(const Failure& f);

}  // namespace corvane::github
