// has_git_token, detect_git_repo, git_api and github_issues.
#include "exports.h"
#include "github/issues.h"
#include "github/repo.h"
#include "github/transport.h"

namespace corvane::py {
namespace {

// Gives Python access to the GitHub helpers: token check, repository detection, raw API reads and
// issue queries. The run functions only forward their record to the github library and return
// plain C++ values, leaving the conversion to Python objects to the binding.
struct NoArgs {};

bool run_has_git_token(NoArgs&) { return github::has_git_token(); }

constexpr auto HAS_GIT_TOKEN = function("has_git_token", run_has_git_token);

struct DetectCall {
  std::string_view cwd;
};

// An empty optional covers the case where no repository is found, so callers test the result
// instead of catching an exception.
std::optional<std::string> run_detect_git_repo(DetectCall& c) {
  return github::detect_git_repo(c.cwd);
}

constexpr auto DETECT_GIT_REPO =
    function("detect_git_repo", run_detect_git_repo, {pos<&DetectCall::cwd>("cwd", TEXT)});

struct GitApiCall {
  std::string_view repo, path;
  // This default also appears as the text "80000" in the GIT_API description; the two have to
  // change together.
  std::uint64_t truncate_at = github::DEFAULT_TRUNCATE_AT;
};

std::string run_git_api(GitApiCall& c) {
  return github::git_api_internal(c.repo, c.path, c.truncate_at);
}

constexpr auto GIT_API =
    function("git_api", run_git_api,
             {
                 pos<&GitApiCall::repo>("repo", TEXT),
                 pos<&GitApiCall::path>("path", TEXT),
                 kw<&GitApiCall::truncate_at>("truncate_at", UNSIGNED, "80000"),
             });

using IssuesCall = github::IssuesArgs;

// The record is the library's own IssuesArgs, so arguments land in it directly with no copying
// step. A new Python parameter therefore needs a field there first.
std::string run_github_issues(IssuesCall& c) { return github::github_issues_impl(c); }

constexpr auto GITHUB_ISSUES =
    function("github_issues", run_github_issues,
             {
                 kw<&IssuesCall::repo>("repo", OPTIONAL_TEXT, "None"),
                 kw<&IssuesCall::number>("number", OPTIONAL_UNSIGNED, "None"),
                 kw<&IssuesCall::query>("query", OPTIONAL_TEXT, "None"),
                 kw<&IssuesCall::kind>("kind", TEXT, "'all'"),
                 kw<&IssuesCall::state>("state", TEXT, "'open'"),
                 kw<&IssuesCall::sort>("sort", OPTIONAL_TEXT, "None"),
                 kw<&IssuesCall::limit>("limit", UNSIGNED, "20"),
                 kw<&IssuesCall::labels>("labels", OPTIONAL_TEXT, "None"),
             });

}  // namespace

PyMethodDef* has_git_token_def() { return function_def<HAS_GIT_TOKEN>(); }
PyMethodDef* detect_git_repo_def() { return function_def<DETECT_GIT_REPO>(); }
PyMethodDef* git_api_def() { return function_def<GIT_API>(); }
PyMethodDef* github_issues_def() { return function_def<GITHUB_ISSUES>(); }

}  // namespace corvane::py
