// Module definition and registration: multi-phase initialisation with one
// execution slot that adds every exported name, in order, to the module and
// to its __all__.
#include "exports.h"

namespace corvane::py {
namespace {

// One exported name: a module function, whose name is its method table
// entry's, or a class made by `make_type` (once per process; a borrowed type
// object, null with an exception set), whose name is the type's.
struct Export {
  PyMethodDef* (*function)();
  PyObject* (*make_type)();
};

const Export EXPORTS[] = {
    {validate_repo_def, nullptr},
    {extract_github_refs_def, nullptr},
    {ripgrep_files_def, nullptr},
    {ripgrep_lines_def, nullptr},
    {read_file_def, nullptr},
    {html_to_text_def, nullptr},
    {list_dir_def, nullptr},
    {collapse_code_blocks_def, nullptr},
    {compact_text_def, nullptr},
    {compact_discussion_def, nullptr},
    {ripgrep_json_fields_def, nullptr},
    {has_git_token_def, nullptr},
    {detect_git_repo_def, nullptr},
    {git_api_def, nullptr},
    {github_issues_def, nullptr},
    {nullptr, element_cache_class},
    {nullptr, make_skill_type},
    {nullptr, make_skill_registry_type},
    {render_skill_template_def, nullptr},
    {write_skill_template_def, nullptr},
};

// The name under which `e` is exported; empty with an exception set.
std::string export_name(const Export& e, PyObject* obj) {
  if (e.function) return e.function()->ml_name;
  Ref name(PyObject_GetAttrString(obj, "__name__"));
  std::string_view view;
  if (!name || !text_view(name.get(), view)) return {};
  return std::string(view);
}

// Appends `name` to the module's __all__, creating it when missing.
bool append_to_all(PyObject* module, const char* name) {
  Ref all(PyObject_GetAttrString(module, "__all__"));
  if (!all) {
    PyErr_Clear();
    all = Ref(PyList_New(0));
    if (!all || PyObject_SetAttrString(module, "__all__", all.get()) < 0) return false;
  }
  Ref text(PyUnicode_FromString(name));
  return text && PyList_Append(all.get(), text.get()) == 0;
}

int exec_module(PyObject* module) {
  PyObject* result = guarded([&]() -> PyObject* {
    if (!module) {
      if (!PyErr_Occurred()) raise_fault("module execution received no module object");
      return nullptr;
    }
    if (!PyModule_Check(module)) {
      type_mismatch(module, "module");
      return nullptr;
    }
    // Made here, where nothing is pending, and kept for the process: a
    // callback has to tell the fault apart while the callable's exception
    // is in hand.
    if (!fault_type()) return nullptr;
    Ref modname(PyUnicode_FromString("_corvane"));
    if (!modname) return nullptr;
    for (const Export& e : EXPORTS) {
      Ref obj;
      if (e.function) {
        obj = Ref(PyCFunction_NewEx(e.function(), module, modname.get()));
      } else {
        obj = Ref::borrow(e.make_type());
      }
      if (!obj) return nullptr;
      const std::string name = export_name(e, obj.get());
      if (name.empty()) return nullptr;
      if (!append_to_all(module, name.c_str())) {
        // A failure to extend __all__ is the module's own fault.
        PyErr_Clear();
        raise_fault("could not append to __all__");
        return nullptr;
      }
      if (PyObject_SetAttrString(module, name.c_str(), obj.get()) < 0) return nullptr;
    }
    return none();
  });
  if (!result) return -1;
  Py_DECREF(result);
  return 0;
}

PyModuleDef_Slot SLOTS[] = {
    {Py_mod_exec, reinterpret_cast<void*>(exec_module)},
    {0, nullptr},
};

PyModuleDef MODULE = {
    PyModuleDef_HEAD_INIT, "_corvane", "", 0, nullptr, SLOTS, nullptr, nullptr, nullptr,
};

}  // namespace
}  // namespace corvane::py

extern "C" __attribute__((visibility("default"))) PyObject* PyInit__corvane(void) {
  return PyModuleDef_Init(&corvane::py::MODULE);
}
