// has_git_token, detect_git_repo, git_api and github_issues.
#include "exports.h"
#include "github/issues.h"
#include "github/repo.h"
#include "github/transport.h"

namespace corvane::py {
namespace {

constexpr FunctionDesc HAS_TOKEN{"has_git_token", nullptr, {}, 0, {}};

PyObject* has_git_token(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    Args a(HAS_TOKEN);
    if (!a.bind(args, nargs, kwnames)) return nullptr;
    return to_py_bool(github::has_git_token());
  });
}

constexpr const char* DETECT_POS[] = {"cwd"};
constexpr FunctionDesc DETECT{"detect_git_repo", nullptr, DETECT_POS, 1, {}};

PyObject* detect_git_repo(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    Args a(DETECT);
    std::string_view cwd;
    if (!a.bind(args, nargs, kwnames) || !a.get(0, cwd)) return nullptr;
    return to_py(github::detect_git_repo(cwd));
  });
}

constexpr const char* API_POS[] = {"repo", "path"};
constexpr const char* API_KW[] = {"truncate_at"};
constexpr FunctionDesc API{"git_api", nullptr, API_POS, 2, API_KW};

PyObject* git_api(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    Args a(API);
    std::string_view repo, path;
    std::uint64_t truncate_at = 80000;
    if (!a.bind(args, nargs, kwnames) || !a.get(0, repo) || !a.get(1, path) ||
        !a.get(2, truncate_at))
      return nullptr;
    return to_py(std::string_view(github::git_api_internal(repo, path, truncate_at)));
  });
}

constexpr const char* ISSUES_KW[] = {"repo",  "number", "query", "kind",
                                     "state", "sort",   "limit", "labels"};
constexpr FunctionDesc ISSUES{"github_issues", nullptr, {}, 0, ISSUES_KW};

PyObject* github_issues(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    Args a(ISSUES);
    std::optional<std::string_view> repo, query, sort, labels;
    std::optional<std::uint64_t> number;
    std::string_view kind = "all", state = "open";
    std::uint64_t limit = 20;
    if (!a.bind(args, nargs, kwnames) || !a.get(0, repo) || !a.get(1, number) || !a.get(2, query) ||
        !a.get(3, kind) || !a.get(4, state) || !a.get(5, sort) || !a.get(6, limit) ||
        !a.get(7, labels))
      return nullptr;
    return to_py(std::string_view(
        github::github_issues_impl(repo, number, query, kind, state, sort, limit, labels)));
  });
}

template <auto F>
PyCFunction fast() {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(F));
}

}  // namespace

PyMethodDef HAS_GIT_TOKEN_DEF = {"has_git_token", fast<has_git_token>(),
                                 METH_FASTCALL | METH_KEYWORDS,
                                 CORVANE_SIGNATURE("has_git_token", "($module)")};

PyMethodDef DETECT_GIT_REPO_DEF = {"detect_git_repo", fast<detect_git_repo>(),
                                   METH_FASTCALL | METH_KEYWORDS,
                                   CORVANE_SIGNATURE("detect_git_repo", "($module, cwd)")};

PyMethodDef GIT_API_DEF = {
    "git_api", fast<git_api>(), METH_FASTCALL | METH_KEYWORDS,
    CORVANE_SIGNATURE("git_api", "($module, repo, path, *, truncate_at=80000)")};

PyMethodDef GITHUB_ISSUES_DEF = {
    "github_issues", fast<github_issues>(), METH_FASTCALL | METH_KEYWORDS,
    CORVANE_SIGNATURE("github_issues",
                      "($module, *, repo=None, number=None, query=None, kind='all', "
                      "state='open', sort=None, limit=20, labels=None)")};

}  // namespace corvane::py
