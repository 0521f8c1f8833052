// A test-only extension that exposes the binding layer directly: one
// function per conversion kind, the failure boundary, the callbacks and the
// instance holds, so the layer can be tested before every function that
// uses it exists. Never installed.
#include <stdexcept>

#include "binding.h"

namespace corvane::py {
namespace {

constexpr const char* KINDS_POS[] = {"text", "count"};
constexpr const char* KINDS_KW[] = {"opt_text",  "opt_count", "flag", "texts",
                                    "opt_texts", "counts",    "path", "obj"};
constexpr FunctionDesc KINDS{"kinds", nullptr, KINDS_POS, 1, KINDS_KW};

// A tuple of what each parameter bound in `a` converted to.
PyObject* convert_kinds(Args& a) {
  std::string_view text;
  std::uint64_t count = 7;
  std::optional<std::string_view> opt_text;
  std::optional<std::uint64_t> opt_count;
  bool flag = false;
  std::vector<std::string> texts;
  std::optional<std::vector<std::string>> opt_texts;
  std::optional<std::vector<std::uint64_t>> counts;
  std::filesystem::path path;
  Ref obj;
  if (!a.get(0, text) || !a.get(1, count) || !a.get(2, opt_text) || !a.get(3, opt_count) ||
      !a.get(4, flag) || !a.get(5, texts) || !a.get(6, opt_texts) || !a.get(7, counts) ||
      !a.get(8, path) || !a.get(9, obj))
    return nullptr;
  auto opt_str = [](const auto& o) { return o ? to_py(std::string_view(*o)) : none(); };
  auto strs = [](const std::vector<std::string>& v) {
    return to_py_list(v, [](const std::string& s) { return to_py(std::string_view(s)); });
  };
  return to_py_tuple(
      {to_py(text), to_py(count), opt_str(opt_text), opt_count ? to_py(*opt_count) : none(),
       to_py_bool(flag), strs(texts), opt_texts ? strs(*opt_texts) : none(),
       counts ? to_py_list(*counts, [](std::uint64_t n) { return to_py(n); }) : none(),
       path.empty() ? none() : to_py_path(path), obj ? Ref::borrow(obj.get()).release() : none()});
}

PyObject* kinds(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    Args a(KINDS);
    return a.bind(args, nargs, kwnames) ? convert_kinds(a) : nullptr;
  });
}

// The same parameters bound from a tuple and a dict, as type slots do.
PyObject* kinds_tuple(PyObject*, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    Args a(KINDS);
    return a.bind_tuple(args, kwargs) ? convert_kinds(a) : nullptr;
  });
}

constexpr const char* FAIL_POS[] = {"what"};
constexpr FunctionDesc FAIL{"fail", nullptr, FAIL_POS, 1, {}};

// Throws through the boundary: "alloc", "fault", "bytes" (a message that
// is not UTF-8) or "silent".
PyObject* fail(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    Args a(FAIL);
    std::string_view what;
    if (!a.bind(args, nargs, kwnames) || !a.get(0, what)) return nullptr;
    if (what == "alloc") throw std::bad_alloc();
    if (what == "fault") throw std::logic_error("broken invariant");
    if (what == "bytes") throw std::logic_error("broken \xff invariant");
    throw 42;
  });
}

constexpr const char* CALL_POS[] = {"fn", "items"};
constexpr FunctionDesc CALL{"call", nullptr, CALL_POS, 2, {}};

// Calls `fn` once per item through a transform and an annotate callback and
// returns the list of (transform result, annotation) pairs.
PyObject* call(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    Args a(CALL);
    Ref fn;
    std::vector<std::string> items;
    if (!a.bind(args, nargs, kwnames) || !a.get(0, fn) || !a.get(1, items)) return nullptr;
    TransformFn t = make_transform(fn ? fn.get() : Py_None);
    AnnotateFn an = make_annotate(fn ? fn.get() : Py_None);
    std::vector<std::pair<std::string, std::optional<std::string>>> out;
    for (const auto& s : items) out.emplace_back(t(s), an(s));
    return to_py_list(out, [](const auto& p) {
      return to_py_tuple({to_py(std::string_view(p.first)), to_py(p.second)});
    });
  });
}

constexpr const char* HOLD_POS[] = {"first", "second"};
constexpr FunctionDesc HOLD{"hold", nullptr, HOLD_POS, 2, {}};

// Takes a hold of the first kind, then tries the second on the same counter.
PyObject* hold(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    Args a(HOLD);
    bool first = false, second = false;
    if (!a.bind(args, nargs, kwnames) || !a.get(0, first) || !a.get(1, second)) return nullptr;
    HoldCounter c;
    Hold h1(c, first);
    if (!h1.ok()) return nullptr;
    Hold h2(c, second);
    if (!h2.ok()) return nullptr;
    return none();
  });
}

constexpr FunctionDesc NOTHING{"nothing", nullptr, {}, 0, {}};
constexpr const char* THREE_POS[] = {"a", "b", "c"};
constexpr FunctionDesc THREE{"three", "Probe", THREE_POS, 3, {}};

PyObject* nothing(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    Args a(NOTHING);
    return a.bind(args, nargs, kwnames) ? none() : nullptr;
  });
}

// Described as a method, to show the "Class.name()" form of the messages.
PyObject* three(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    Args a(THREE);
    return a.bind(args, nargs, kwnames) ? none() : nullptr;
  });
}

#define PROBE_FN(f) reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(f))
PyMethodDef METHODS[] = {
    {"kinds", PROBE_FN(kinds), METH_FASTCALL | METH_KEYWORDS,
     CORVANE_SIGNATURE("kinds",
                       "($module, text, count=7, *, opt_text=None, opt_count=None, "
                       "flag=False, texts=(), opt_texts=None, counts=None, path=None, "
                       "obj=None)")},
    {"kinds_tuple", PROBE_FN(kinds_tuple), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"fail", PROBE_FN(fail), METH_FASTCALL | METH_KEYWORDS, nullptr},
    {"call", PROBE_FN(call), METH_FASTCALL | METH_KEYWORDS, nullptr},
    {"hold", PROBE_FN(hold), METH_FASTCALL | METH_KEYWORDS, nullptr},
    {"nothing", PROBE_FN(nothing), METH_FASTCALL | METH_KEYWORDS, nullptr},
    {"three", PROBE_FN(three), METH_FASTCALL | METH_KEYWORDS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

int exec_probe(PyObject* m) {
  PyObject* fault = fault_type();
  if (!fault) return -1;
  Py_INCREF(fault);
  return PyModule_AddObject(m, "InternalFault", fault);
}

PyModuleDef_Slot SLOTS[] = {{Py_mod_exec, reinterpret_cast<void*>(exec_probe)}, {0, nullptr}};
PyModuleDef MODULE = {
    PyModuleDef_HEAD_INIT, "_corvane_probe", "", 0, METHODS, SLOTS, nullptr, nullptr, nullptr};

}  // namespace
}  // namespace corvane::py

extern "C" __attribute__((visibility("default"))) PyObject* PyInit__corvane_probe(void) {
  return PyModuleDef_Init(&corvane::py::MODULE);
}
