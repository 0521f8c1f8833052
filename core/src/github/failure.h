// Failures of the requests to GitHub, as values. The transport makes one
// from a failed exchange or an answer it refuses; code decides on its kind
// and status, never on words; `describe` words it, once, where a failure
// leaves the component as text (the entry points that return a text for
// Python). Plain values: safe to copy and to hand between threads.
#pragma once

#include <string>

namespace corvane::github {

// Which request failed. The same outcome is worded differently for each.
enum class Request {
  rest,     // gh_get
  page,     // a page of gh_get_pages
  search,   // the REST issue search
  graphql,  // gh_graphql
};

// One failure of a request, or a refusal before any request.
struct Failure {
  enum class Kind {
    refused,       // nothing sent: `detail` is the whole refusal (a repository or an
                   // API path with a dot segment, a label no search can hold)
    no_token,      // a GraphQL request without a token; nothing sent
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
  };

  Kind kind = Kind::transport;
  Request request = Request::rest;
  // For rate_limited and status: the HTTP status, with the answer's body
  // (lossy UTF-8) in `detail`; 0 otherwise.
  long status = 0;
  std::string detail;
  // For rate_limited and status: the path or URL the caller asked for
  // (lossy UTF-8), the URL of the last request, and whether redirects led
  // there from `first_url`.
  std::string target;
  std::string url;
  std::string first_url;
  bool redirected = false;
  // For graphql: every error is of GitHub's type NOT_FOUND (its answer for a
  // repository or an item that does not exist).
  bool not_found = false;

  // A refusal with its whole text.
  static Failure refusal(std::string text);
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
//            parse error: {}", "GitHub GraphQL: no 'data' in response".
// A refusal is its own text.
std::string describe(const Failure& f);

}  // namespace corvane::github
