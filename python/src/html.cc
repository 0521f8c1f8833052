// html_to_text.
#include "html.h"

#include "exports.h"

namespace corvane::py {
namespace {

constexpr const char* HTML_POS[] = {"html_str"};
constexpr FunctionDesc HTML{"html_to_text", nullptr, HTML_POS, 1, {}};

PyObject* html_to_text(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    Args a(HTML);
    std::string_view html;
    if (!a.bind(args, nargs, kwnames) || !a.get(0, html)) return nullptr;
    return to_py(std::string_view(html::html_to_text(html)));
  });
}

}  // namespace

PyMethodDef HTML_TO_TEXT_DEF = {
    "html_to_text", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(html_to_text)),
    METH_FASTCALL | METH_KEYWORDS, CORVANE_SIGNATURE("html_to_text", "($module, html_str)")};

}  // namespace corvane::py
