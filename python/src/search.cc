// ripgrep_files: code search over source roots.
#include "exports.h"
#include "grep/grep.h"

namespace corvane::py {
namespace {

constexpr const char* FILES_POS[] = {"source_dirs", "pattern"};
constexpr const char* FILES_KW[] = {
    "glob",           "type_filter",   "output_mode", "case_insensitive", "multiline",
    "context_before", "context_after", "context",     "line_numbers",     "max_results",
    "offset",         "match_limit",   "skip_dirs",   "relative_to",      "respect_gitignore",
    "transform"};
constexpr FunctionDesc FILES{"ripgrep_files", nullptr, FILES_POS, 2, FILES_KW};

PyObject* ripgrep_files(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    Args a(FILES);
    if (!a.bind(args, nargs, kwnames)) return nullptr;
    std::vector<std::string> source_dirs;
    std::string_view pattern;
    std::string_view glob = "*";
    std::string_view output_mode = "content";
    std::optional<std::vector<std::string>> skip_dirs;
    Ref transform_obj;
    grep::SearchOptions o;
    if (!a.get(0, source_dirs) || !a.get(1, pattern) || !a.get(2, glob) ||
        !a.get(3, o.type_filter) || !a.get(4, output_mode) || !a.get(5, o.case_insensitive) ||
        !a.get(6, o.multiline) || !a.get(7, o.context_before) || !a.get(8, o.context_after) ||
        !a.get(9, o.context) || !a.get(10, o.line_numbers) || !a.get(11, o.max_results) ||
        !a.get(12, o.offset) || !a.get(13, o.match_limit) || !a.get(14, skip_dirs) ||
        !a.get(15, o.relative_to) || !a.get(16, o.respect_gitignore) || !a.get(17, transform_obj))
      return nullptr;
    o.glob = glob;
    o.output_mode = output_mode;
    if (skip_dirs) o.skip_dirs = std::span<const std::string>(*skip_dirs);
    std::string result;
    {
      // The callback's reference goes when the search ends.
      std::optional<TransformFn> transform;
      if (transform_obj) transform = make_transform(transform_obj.get());
      o.transform = transform ? &*transform : nullptr;
      result = grep::ripgrep_files(source_dirs, pattern, o);
    }
    return to_py(std::string_view(result));
  });
}

}  // namespace

PyMethodDef RIPGREP_FILES_DEF = {
    "ripgrep_files", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(ripgrep_files)),
    METH_FASTCALL | METH_KEYWORDS,
    CORVANE_SIGNATURE("ripgrep_files",
                      "($module, source_dirs, pattern, *, glob='*', type_filter=None, "
                      "output_mode='content', case_insensitive=False, multiline=False, "
                      "context_before=0, context_after=0, context=0, line_numbers=True, "
                      "max_results=None, offset=0, match_limit=None, skip_dirs=None, "
                      "relative_to=None, respect_gitignore=True, transform=None)")};

}  // namespace corvane::py
