// Repository references: the `org/repo` check that every GitHub entry point
// makes first, and extraction of issue and pull-request references from free
// text. Pure functions; the three fixed patterns are built once per process
// (thread-safe) and shared read-only.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::git_refs {

// One issue, pull request or Discussion: repository reference and number.
// Orders by `repo` bytes (unsigned), then `number`.
struct IssueRef {
  std::string repo;
  std::uint64_t number = 0;
  bool operator==(const IssueRef&) const = default;
  std::strong_ordering operator<=>(const IssueRef& o) const;
};

// The message shown for a repository name that is not `org/repo`.
inline constexpr std::string_view INVALID_REPO_MESSAGE =
    "Invalid repo name. Use 'org/repo' format, e.g. 'numpy/numpy'.";

// Absent when `repo` splits at '/' into exactly two non-empty pieces, else
// INVALID_REPO_MESSAGE. Nothing is trimmed.
std::optional<std::string> validate_repo(std::string_view repo);

// Every link, owner/name#N and #N reference in `text`, unique and sorted;
// short references pair with `default_repo` unchanged. Cannot fail.
std::vector<IssueRef> extract_github_refs(std::string_view text, std::string_view default_repo);

// The GitHub web host matched by links and remote URLs: the value of
// CORVANE_GITHUB_HOST when set, non-empty and valid UTF-8, else
// "github.com". Read once.
const std::string& github_web_host();

// `host` with every regex metacharacter escaped (dots as "\.").
std::string escape_host(std::string_view host);

}  // namespace corvane::git_refs
