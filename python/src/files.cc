// read_file.
#include "files.h"

#include "exports.h"

namespace corvane::py {
namespace {

constexpr const char* READ_POS[] = {"file_path", "allowed_dirs"};
constexpr const char* READ_KW[] = {"section", "start_line",   "end_line",
                                   "rows",    "max_chars",    "transform",
                                   "grep",    "grep_context", "max_matches"};
constexpr FunctionDesc READ{"read_file", nullptr, READ_POS, 2, READ_KW};

PyObject* read_file(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    Args a(READ);
    std::string_view file_path;
    std::vector<std::string> allowed_dirs;
    files::ReadFileOptions o;
    std::optional<std::vector<std::uint64_t>> rows;
    Ref transform;
    if (!a.bind(args, nargs, kwnames) || !a.get(0, file_path) || !a.get(1, allowed_dirs) ||
        !a.get(2, o.section) || !a.get(3, o.start_line) || !a.get(4, o.end_line) ||
        !a.get(5, rows) || !a.get(6, o.max_chars) || !a.get(7, transform) || !a.get(8, o.grep) ||
        !a.get(9, o.grep_context) || !a.get(10, o.max_matches))
      return nullptr;

    // A name selects a built-in transform; only "html" exists. Any other
    // object is the caller's function.
    if (transform && PyUnicode_Check(transform.get())) {
      if (PyUnicode_CompareWithASCIIString(transform.get(), "html") != 0)
        return PyUnicode_FromFormat("Error: unknown transform '%U'. Available: html",
                                    transform.get());
      o.html = true;
    } else if (transform) {
      o.transform = make_transform(transform.get());
    }
    // Only a pair selects rows; any other length is ignored.
    if (rows && rows->size() == 2) o.rows = std::pair((*rows)[0], (*rows)[1]);

    const std::string result = files::read_file(file_path, allowed_dirs, o);
    o.transform = nullptr;  // releases the caller's function before returning
    return to_py(std::string_view(result));
  });
}

}  // namespace

PyMethodDef READ_FILE_DEF = {
    "read_file", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(read_file)),
    METH_FASTCALL | METH_KEYWORDS,
    CORVANE_SIGNATURE("read_file",
                      "($module, file_path, allowed_dirs, *, section=None, start_line=None, "
                      "end_line=None, rows=None, max_chars=None, transform=None, grep=None, "
                      "grep_context=None, max_matches=None)")};

}  // namespace corvane::py
