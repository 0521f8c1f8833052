// ripgrep_lines and ripgrep_json_fields: line search over a list of lines
// and over the string values of a JSON document.
#include "grep/lines.h"

#include "exports.h"
#include "json_grep.h"

namespace corvane::py {
namespace {

// Raises ValueError with `message` as its only argument (kept whole even
// when it holds a NUL).
PyObject* value_error(std::string_view message) {
  Ref text(to_py(message));
  if (text) PyErr_SetObject(PyExc_ValueError, text.get());
  return nullptr;
}

PyObject* lines_of(const std::vector<std::uint64_t>& lines) {
  return to_py_list(lines, [](std::uint64_t n) { return to_py(n); });
}

constexpr const char* LINES_POS[] = {"text_lines", "pattern", "context"};
constexpr FunctionDesc LINES{"ripgrep_lines", nullptr, LINES_POS, 3, {}};

PyObject* ripgrep_lines(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    Args a(LINES);
    std::vector<std::string> text_lines;
    std::string_view pattern;
    std::uint64_t context = 0;
    if (!a.bind(args, nargs, kwnames) || !a.get(0, text_lines) || !a.get(1, pattern) ||
        !a.get(2, context))
      return nullptr;
    auto groups = grep::ripgrep_lines(text_lines, pattern, context);
    if (!groups) return value_error(groups.error());
    return to_py_list(*groups, [](const grep::RipgrepLinesGroup& g) {
      return to_py_dict({{"lines", lines_of(g.lines)},
                         {"context_start", to_py(g.context_start)},
                         {"context_end", to_py(g.context_end)},
                         {"content", to_py(std::string_view(g.content))}});
    });
  });
}

constexpr const char* JSON_POS[] = {"json_str", "pattern", "context"};
constexpr FunctionDesc JSON{"ripgrep_json_fields", nullptr, JSON_POS, 3, {}};

PyObject* ripgrep_json_fields(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                              PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    Args a(JSON);
    std::string_view json_str, pattern;
    std::uint64_t context = 0;
    if (!a.bind(args, nargs, kwnames) || !a.get(0, json_str) || !a.get(1, pattern) ||
        !a.get(2, context))
      return nullptr;
    auto matches = json_grep::ripgrep_json_fields(json_str, pattern, context);
    if (!matches) return value_error(matches.error());
    return to_py_list(*matches, [](const json_grep::JsonGrepMatch& m) {
      return to_py_dict({{"field", to_py(std::string_view(m.field))},
                         {"lines", lines_of(m.lines)},
                         {"context_start", to_py(m.context_start)},
                         {"context_end", to_py(m.context_end)},
                         {"content", to_py(std::string_view(m.content))}});
    });
  });
}

}  // namespace

PyMethodDef RIPGREP_LINES_DEF = {
    "ripgrep_lines", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(ripgrep_lines)),
    METH_FASTCALL | METH_KEYWORDS,
    CORVANE_SIGNATURE("ripgrep_lines", "($module, text_lines, pattern, context)")};

PyMethodDef RIPGREP_JSON_FIELDS_DEF = {
    "ripgrep_json_fields",
    reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(ripgrep_json_fields)),
    METH_FASTCALL | METH_KEYWORDS,
    CORVANE_SIGNATURE("ripgrep_json_fields", "($module, json_str, pattern, context)")};

}  // namespace corvane::py
