// GitHub transport: the one process-wide HTTP agent, the token rule, REST
// GET and GraphQL POST, `Link` header reading and bookend paging. A failed
// request comes back as a `Failure` (github/failure.h), made here from the
// exchange or the answer; `describe` gives its fixed text. Every call blocks its thread until the
// answer is complete; nothing is retried. An answer body larger than 64 MiB (after gzip decoding)
// fails the request (Failure::Kind::transport) with "the answer is larger than 64 MiB and was not
// read to its end". All functions are safe to call from several threads at once (the fetch of one
// item runs six workers on the agent), and in a forked child: the first request of a process that
// finds the agent was built by its parent drops the inherited connections (closing their sockets,
// sending nothing on them) and TLS sessions, and builds its own.
//
// Settings, read on every request:
//   CORVANE_GITHUB_API_URL  the API base URL (default https://api.github.com,
//                           trailing slashes dropped); plain http:// only for
//                           a loopback host. Any other form makes every
//                           request fail before anything is sent. libcurl is
//                           loaded by the first request, never by reading it.
//   CORVANE_GITHUB_DEADLINE seconds one call may take in all (default 120),
//                           read when a call starts (see CallScope).
//
// An internal header of core/src/github: its functions hand JSON trees
// between the component's .cc files, so it names the JSON type (through
// util/json.h); the component's public headers keep to text.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "github/failure.h"
#include "util/json.h"

namespace corvane::github {

using Json = util::Json;

// The token: GITHUB_TOKEN when set and valid UTF-8, else GH_TOKEN likewise;
// an empty chosen value means none. Read from the environment on each call.
std::optional<std::string> auth_token();

// Whether `auth_token` yields a token.
bool has_git_token();

// The API base URL as CORVANE_GITHUB_API_URL gives it (the default when
// unset or empty, trailing slashes dropped), unchecked; reading it loads
// nothing. Every request checks it before anything is sent, and fails
// (Failure::Kind::transport) with "CORVANE_GITHUB_API_URL must be an
// https:// URL, or http:// on a loopback host (127.0.0.0/8, [::1],
// localhost)" when it is refused, or with why libcurl could not be loaded.
std::string api_base_url();

// The GraphQL endpoint beside `base`: `base` + "/graphql", or the
// "/api/graphql" beside a GitHub Enterprise base ending in "/api/v3".
std::string graphql_url(std::string_view base);

// `text` with every byte outside the unreserved set percent-encoded, for a
// query parameter value.
std::string encode_query_value(std::string_view text);

// The request path "repos/{owner}/{name}" of `repo` (parts as
// git_refs::validate_repo accepts them), each part kept one path segment by
// percent-encoding `?`, `#`, `%`, `\`, blanks, control bytes and non-ASCII.
// Fails with the refusal Failure::Kind::bad_repo_name ("Invalid repo name:
// ...") when a part is `.` or `..`, also percent-encoded, which would
// resolve out of the repository.
[[nodiscard]] std::expected<std::string, Failure> repo_api_path(std::string_view repo);

// The refusal Failure::Kind::bad_api_path ("Invalid API path: ...") of
// `path` when the path part of `path` (before
// its `?` or `#`) has a segment `.` or `..` in any spelling (percent-encoded,
// or between backslashes); nothing when it has none.
std::optional<Failure> api_path_refusal(std::string_view path);

// `path` fetched with the REST headers (Accept, User-Agent, and
// Authorization when a token exists and the URL has the API base URL's
// origin): the URL is `path` itself when it begins with "http", else the
// base URL, '/' and `path`. Returns the parsed body; fails with a Failure of
// `request` (Request::rest, or Request::search for the issue search): no
// answer (transport, or deadline when the call's deadline ended it), a
// status of 400 or more (rate_limited or status, `target` being `path`), or
// a body that is not JSON (parse).
[[nodiscard]] std::expected<Json, Failure> gh_get(std::string_view path,
                                                  Request request = Request::rest);

// POST of {"query", "variables"} to the GraphQL endpoint. Returns a copy of
// the answer's `data` member (null included); fails with a Failure of
// Request::graphql: no_token (nothing sent), transport or deadline, status
// (a status of 400 or more), parse, graphql (the answer's `errors`, with
// `not_found` when all are of type NOT_FOUND) or no_data.
[[nodiscard]] std::expected<Json, Failure> gh_graphql(std::string_view query,
                                                      const Json& variables);

// The URL of the first link of relation `rel` in a `Link` header; nothing
// when the first part naming it has no <...>.
std::optional<std::string> parse_link_rel(std::string_view header, std::string_view rel);

// What ended a list before its end: the time limit of the call, the page
// limit of a list (300 pages), or the answer budget of the call (32 MiB of
// pages in all).
enum class Cut { none, deadline, pages, budget };

// The bounds of one call to GitHub (one git_api, one listing or search, one
// fetch): one deadline for all its requests, whose time-outs are each the
// smaller of 30 seconds and what is left of it, and one budget of answer
// bytes that the pages of its lists share. Held by the threads that work
// for the call; created by the first CallScope of a call.
struct CallBounds {
  std::chrono::steady_clock::time_point deadline;
  long deadline_ms = 0;
  std::atomic<std::uint64_t> answer_bytes{0};
};

// Makes the calling thread work for one call until the scope ends. The
// default scope joins the call this thread already works for (so nested
// entry points share their caller's bounds), else starts one whose deadline
// is CORVANE_GITHUB_DEADLINE seconds from now (default 120; a whole or
// decimal number above 0 and at most 86400, anything else gives the
// default). A request made outside any scope is a call of its own. The
// other constructor lets a worker thread join the call `call` (from
// current()).
class CallScope {
 public:
  CallScope();
  explicit CallScope(std::shared_ptr<CallBounds> call);
  ~CallScope();
  CallScope(const CallScope&) = delete;
  CallScope& operator=(const CallScope&) = delete;

  // The call this thread works for; null outside any scope.
  static std::shared_ptr<CallBounds> current();

 private:
  std::shared_ptr<CallBounds> previous_;
  bool installed_ = false;
};

// Whether the deadline of the call this thread works for has passed.
bool call_deadline_passed();

// The words for a cut: "time limit of {} s reached", "page limit of 300
// pages reached", "answer budget of 32 MiB reached"; empty for none.
std::string cut_reason(Cut cut);

// The items of a list fetched from both ends: `head` holds the items of the
// pages read from the first one on (every page when there is no tail), `tail`
// those of the last pages, in page order, and `skipped` says whether pages
// between them were never fetched.
struct Bookends {
  std::vector<Json> head;
  std::vector<Json> tail;
  bool skipped = false;
};

// The pages of a list as gh_get_paginated_bookends fetches them, with the
// number of pages taken and what cut the list short: a page the call's
// deadline or answer budget stops ends the list with the items so far (so
// does a next page past the page limit), where any other failure of a head
// page fails it (a Failure of Request::page: transport, rate_limited,
// status, parse).
struct PagedList {
  Bookends items;
  std::uint64_t pages = 0;
  Cut cut = Cut::none;
};
[[nodiscard]] std::expected<PagedList, Failure> gh_get_pages(std::string_view path,
                                                             std::uint64_t head_pages,
                                                             std::uint64_t tail_pages);

// The items of the first `head_pages` and last `tail_pages` pages of the
// list at `path` (relative), and whether pages between them were never
// fetched. Both counts 0 fetch every page. Head-page failures fail the whole
// call; failing tail pages are skipped.
[[nodiscard]] std::expected<Bookends, Failure> gh_get_paginated_bookends(std::string_view path,
                                                                         std::uint64_t head_pages,
                                                                         std::uint64_t tail_pages);

}  // namespace corvane::github
