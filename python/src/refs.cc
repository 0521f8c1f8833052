// validate_repo and extract_github_refs.
#include "exports.h"
#include "github/git_refs.h"

namespace corvane::py {
namespace {

// Holds the parsed argument of one validate_repo call. The descriptor below ties the Python
// argument to this field by member pointer, so a change of name or type here must be made there
// too. The view doesn't own its text.
struct ValidateCall {
  std::string_view repo_name;
};

std::optional<std::string> run_validate_repo(ValidateCall& c) {
  return git_refs::validate_repo(c.repo_name);
}

constexpr auto VALIDATE_REPO = function("validate_repo", run_validate_repo,
                                        {pos<&ValidateCall::repo_name>("repo_name", TEXT)});

struct ExtractCall {
  std::string_view text, default_repo;
};

// Turns each ref into a (repo, number) tuple, so repo "o/r" with number 12 reaches Python as
// ("o/r", 12).
PyObject* run_extract_github_refs(ExtractCall& c) {
  const auto refs = git_refs::extract_github_refs(c.text, c.default_repo);
  return to_py_list(refs, [](const git_refs::IssueRef& r) {
    return to_py_tuple({to_py(r.repo), to_py(r.number)});
  });
}

constexpr auto EXTRACT_GITHUB_REFS = function(
    "extract_github_refs", run_extract_github_refs,
    {pos<&ExtractCall::text>("text", TEXT), pos<&ExtractCall::default_repo>("default_repo", TEXT)});

}  // namespace

PyMethodDef* validate_repo_def() { return function_def<VALIDATE_REPO>(); }
PyMethodDef* extract_github_refs_def() { return function_def<EXTRACT_GITHUB_REFS>(); }

}  // namespace corvane::py
