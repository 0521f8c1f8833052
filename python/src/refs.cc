// validate_repo and extract_github_refs.
#include "exports.h"
#include "git_refs.h"

namespace corvane::py {
namespace {

constexpr const char* VALIDATE_POS[] = {"repo_name"};
constexpr FunctionDesc VALIDATE{"validate_repo", nullptr, VALIDATE_POS, 1, {}};

PyObject* validate_repo(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    Args a(VALIDATE);
    std::string_view repo;
    if (!a.bind(args, nargs, kwnames) || !a.get(0, repo)) return nullptr;
    return to_py(git_refs::validate_repo(repo));
  });
}

constexpr const char* EXTRACT_POS[] = {"text", "default_repo"};
constexpr FunctionDesc EXTRACT{"extract_github_refs", nullptr, EXTRACT_POS, 2, {}};

PyObject* extract_github_refs(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                              PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    Args a(EXTRACT);
    std::string_view text, default_repo;
    if (!a.bind(args, nargs, kwnames) || !a.get(0, text) || !a.get(1, default_repo))
      return nullptr;
    const auto refs = git_refs::extract_github_refs(text, default_repo);
    return to_py_list(refs, [](const git_refs::IssueRef& r) {
      return to_py_tuple({to_py(std::string_view(r.repo)), to_py(r.number)});
    });
  });
}

}  // namespace

PyMethodDef VALIDATE_REPO_DEF = {
    "validate_repo", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(validate_repo)),
    METH_FASTCALL | METH_KEYWORDS, CORVANE_SIGNATURE("validate_repo", "($module, repo_name)")};

PyMethodDef EXTRACT_GITHUB_REFS_DEF = {
    "extract_github_refs",
    reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(extract_github_refs)),
    METH_FASTCALL | METH_KEYWORDS,
    CORVANE_SIGNATURE("extract_github_refs", "($module, text, default_repo)")};

}  // namespace corvane::py
