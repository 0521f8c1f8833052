/*
 * Turns a failure value into the sentence shown to the user. `describe` switches on the kind,
 * sends failures with an HTTP status to `refused_status`, and puts a prefix chosen by request
 * before those that got no usable answer. The two factories fill in only what they are given, so
 * whoever makes a failure must set the other fields its text reads.
 */
#include "github/failure.h"

#include <string_view>

namespace corvane::github {
namespace {

// The fetch's own text for a missing token: it needs one for every item,
// not only for Discussions.
constexpr std::string_view FETCH_NO_TOKEN =
    "No GitHub token found. A token is required for fetching issues/PRs (cross-references, "
    "higher rate limits).\n\n"
    "Set the GITHUB_TOKEN or GH_TOKEN environment variable, or use load_env() to load it from a "
    ".env file.\n\n"
    "The token needs no special scopes \u2014 a classic PAT with default (no) permissions works "
    "for public repos.";

// The prefix of a failure without an answer, by request.
std::string_view no_answer_prefix(Request r) {
  // Without a default label, a compiler that checks enum switches can report a request kind that
  // is not handled here.
  switch (r) {
    case Request::rest:
    case Request::page:
    case Request::fetch:
      break;
    case Request::search:
      return "GitHub search error: ";
    case Request::graphql:
      return "GitHub GraphQL error: ";
  }
  return "GitHub API error: ";
}

// "{url}: status code {status}", plus " (redirected from {first})".
std::string status_line(const Failure& f) {
  std::string out = f.url + ": status code " + std::to_string(f.status);
  if (f.redirected) out += " (redirected from " + f.first_url + ")";
  return out;
}

// The order of the tests decides the wording, because one failure can satisfy several of them.
std::string refused_status(const Failure& f) {
  // GraphQL comes first, so it never gets the rate-limit or forbidden texts below: a rate-limited
  // 403 reads "GitHub GraphQL error (403): " and the body.
  if (f.request == Request::graphql) {
    if (f.status == 401)
      return "GitHub token is invalid or expired. Check GITHUB_TOKEN / GH_TOKEN.";
    return "GitHub GraphQL error (" + std::to_string(f.status) + "): " + f.detail;
  }
  // Must precede the 403 test, since a rate-limited answer also has status 403 and would otherwise
  // be worded as forbidden.
  if (f.kind == Failure::Kind::rate_limited) {
    if (f.request == Request::search)
      return "GitHub API rate limit exceeded. Set GITHUB_TOKEN or GH_TOKEN for higher limits.";
    return "GitHub API rate limit exceeded. Set GITHUB_TOKEN or GH_TOKEN env var for higher "
           "limits.";
  }
  if (f.status == 403) return "GitHub API forbidden: " + f.detail;
  switch (f.request) {
    case Request::rest:
      // Names the path the caller asked for instead of the answer's body. A 404 for a page or a
      // search gives the status line with the URL.
      if (f.status == 404) return "Not found: " + f.target;
      return "GitHub API error (" + std::to_string(f.status) + "): " + f.detail;
    case Request::page:
      return "GitHub API error: " + status_line(f);
    case Request::search:
      // For 422 the answer's body is shown; other search statuses that get this far show the URL
      // and status without it.
      if (f.status == 422) return "GitHub search validation error: " + f.detail;
      return "GitHub search error: " + status_line(f);
    // GraphQL has already returned above, and a whole-fetch failure with a status other than 403
    // gets an empty text.
    case Request::graphql:
    case Request::fetch:
      break;
  }
  return {};
}

}  // namespace

// Leaves `request` at its default, which does no harm because the texts of the bad_* kinds do not
// depend on it.
Failure Failure::refusal(Kind kind, std::string_view target) {
  Failure f;
  f.kind = kind;
  f.target = std::string(target);
  return f;
}

// `request` is set so that a missing token gets the fetch's own text. The caller still adds
// `target` and `number` for no_item, or `detail` for compaction.
Failure Failure::of_fetch(Kind kind) {
  Failure f;
  f.kind = kind;
  f.request = Request::fetch;
  return f;
}

std::string describe(const Failure& f) {
  switch (f.kind) {
    case Failure::Kind::bad_repo_name:
      return "Invalid repo name: \"" + f.target +
             "\". A part that is . or .. (also percent-encoded, as %2e%2e) would move the "
             "request out of the repository.";
    case Failure::Kind::bad_repo_format:
      return "Invalid repo format: " + f.target;
    case Failure::Kind::bad_api_path:
      return "Invalid API path: \"" + f.target +
             "\". A segment that is . or .. (also percent-encoded, as %2e%2e) would move the "
             "request out of its scope.";
    case Failure::Kind::bad_label:
      return "Invalid label: '" + f.target +
             "'. A label in a search cannot hold a double quote or a backslash.";
    case Failure::Kind::no_token:
      // Any request other than the fetch gets the Discussions wording.
      if (f.request == Request::fetch) return std::string(FETCH_NO_TOKEN);
      return "GitHub token required for Discussions (GraphQL API). Set GITHUB_TOKEN or GH_TOKEN.";
    case Failure::Kind::transport:
    case Failure::Kind::deadline:
    case Failure::Kind::budget:
      return std::string(no_answer_prefix(f.request)) + f.detail;
    case Failure::Kind::rate_limited:
    case Failure::Kind::status:
      return refused_status(f);
    case Failure::Kind::parse:
      return (f.request == Request::graphql ? "GraphQL JSON parse error: " : "JSON parse error: ") +
             f.detail;
    case Failure::Kind::graphql:
      return "GitHub GraphQL error: " + f.detail;
    case Failure::Kind::no_data:
      return "GitHub GraphQL: no 'data' in response";
    case Failure::Kind::no_item:
      return "#" + std::to_string(f.number) + " not found in " + f.target +
             " (checked Issues, PRs, and Discussions).";
    case Failure::Kind::compaction:
      return "Compaction error: " + f.detail;
  }
  // Each case above returns, so this is reached only by a `kind` that holds none of the named
  // values.
  return f.detail;
}

}  // namespace corvane::github
