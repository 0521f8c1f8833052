// list_dir: a directory as an annotated tree.
#include "list_dir.h"

#include "exports.h"

namespace corvane::py {
namespace {

constexpr const char* LIST_DIR_POS[] = {"path"};
constexpr const char* LIST_DIR_KW[] = {
    "depth",     "glob",         "dirs_only", "relative_to", "respect_gitignore",
    "skip_dirs", "include_size", "annotate"};
constexpr FunctionDesc LIST_DIR{"list_dir", nullptr, LIST_DIR_POS, 1, LIST_DIR_KW};

PyObject* list_dir(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    Args a(LIST_DIR);
    std::string_view path;
    std::uint64_t depth = 1;
    std::optional<std::string_view> glob, relative_to;
    bool dirs_only = false, respect_gitignore = true, include_size = false;
    std::optional<std::vector<std::string>> skip_dirs;
    Ref annotate_obj;
    if (!a.bind(args, nargs, kwnames) || !a.get(0, path) || !a.get(1, depth) || !a.get(2, glob) ||
        !a.get(3, dirs_only) || !a.get(4, relative_to) || !a.get(5, respect_gitignore) ||
        !a.get(6, skip_dirs) || !a.get(7, include_size) || !a.get(8, annotate_obj))
      return nullptr;

    list_dir::ListDirOptions options;
    options.depth = depth;
    options.glob = glob;
    options.relative_to = relative_to;
    if (skip_dirs) options.skip_dirs = std::span<const std::string>(*skip_dirs);
    options.dirs_only = dirs_only;
    options.respect_gitignore = respect_gitignore;
    options.include_size = include_size;
    AnnotateFn annotate;
    if (annotate_obj) {
      annotate = make_annotate(annotate_obj.get());
      options.annotate = &annotate;
    }
    auto result = list_dir::list_dir(path, options);
    annotate = nullptr;  // the callable's reference goes before the result is built
    if (!result) {
      Ref text(to_py(std::string_view(result.error())));
      if (text) PyErr_SetObject(PyExc_ValueError, text.get());
      return nullptr;
    }
    return to_py(std::string_view(*result));
  });
}

}  // namespace

PyMethodDef LIST_DIR_DEF = {
    "list_dir", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(list_dir)),
    METH_FASTCALL | METH_KEYWORDS,
    CORVANE_SIGNATURE("list_dir",
                      "($module, path, *, depth=1, glob=None, dirs_only=False, relative_to=None, "
                      "respect_gitignore=True, skip_dirs=None, include_size=False, "
                      "annotate=None)")};

}  // namespace corvane::py
