// The repository of a local checkout, and raw REST access. Both run on the
// calling thread; the remote patterns are built once per process
// (thread-safe) and shared read-only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::github {

// The `owner/name` of the `origin` remote of the checkout at `dir`, read
// from `git remote get-url origin` (the git of the first absolute PATH entry
// holding one, run without a shell, standard input from /dev/null, none of
// our descriptors inherited, in a process group of its own, killed after 5
// seconds, always reaped before the call returns). Nothing when git cannot
// run, fails, takes too long, or the remote is not on the GitHub web host in
// the SSH or web form.
std::optional<std::string> detect_git_repo(std::string_view dir);

// The byte limit of `git_api_internal` when the caller gives none.
inline constexpr std::uint64_t DEFAULT_TRUNCATE_AT = 80000;

// GET of `path` (account-level when it begins with search/, users/, orgs/,
// gists/, rate_limit or repos/, else under repos/`repo`/), returned as
// two-space indented JSON cut to `truncate_at` bytes at a character boundary
// with a note; or the repository message, the refusal of a repository or a
// path with a dot segment (nothing sent), or the failure of the request as
// `describe` words it for Request::rest ("Not found: {URL}" for a 404).
std::string git_api_internal(std::string_view repo, std::string_view path,
                             std::uint64_t truncate_at);

}  // namespace corvane::github
