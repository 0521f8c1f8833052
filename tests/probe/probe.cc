// A test-only extension that exposes the binding layer directly: one
// function per conversion kind, the failure boundary, the callbacks, the
// instance holds, and a small class `Probe` made the way the module's
// classes are, so the layer can be tested before every function that uses
// it exists. Never installed.
#include <stdexcept>

#include "binding.h"

namespace corvane::py {
namespace {

// One field per conversion kind; `count` has a default of its own, as an
// options record's field would.
struct KindsCall {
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
};

using K = Params<KindsCall>;
constexpr Param<KindsCall> KINDS_PARAMS[] = {
    K::pos<&KindsCall::text>("text", TEXT),
    K::opt<&KindsCall::count>("count", UNSIGNED, "7"),
    K::kw<&KindsCall::opt_text>("opt_text", OPTIONAL_TEXT, "None"),
    K::kw<&KindsCall::opt_count>("opt_count", OPTIONAL_UNSIGNED, "None"),
    K::kw<&KindsCall::flag>("flag", FLAG, "False"),
    K::kw<&KindsCall::texts>("texts", TEXTS, "()"),
    K::kw<&KindsCall::opt_texts>("opt_texts", OPTIONAL_TEXTS, "None"),
    K::kw<&KindsCall::counts>("counts", OPTIONAL_UNSIGNED_LIST, "None"),
    K::kw<&KindsCall::path>("path", PATH, "None"),
    K::kw<&KindsCall::obj>("obj", OBJECT, "None"),
};

// A tuple of what each parameter converted to.
PyObject* run_kinds(KindsCall& c) {
  auto opt_str = [](const auto& o) { return o ? to_py(std::string_view(*o)) : none(); };
  auto strs = [](const std::vector<std::string>& v) {
    return to_py_list(v, [](const std::string& s) { return to_py(s); });
  };
  return to_py_tuple(
      {to_py(c.text), to_py(c.count), opt_str(c.opt_text),
       c.opt_count ? to_py(*c.opt_count) : none(), to_py_bool(c.flag), strs(c.texts),
       c.opt_texts ? strs(*c.opt_texts) : none(),
       c.counts ? to_py_list(*c.counts, [](std::uint64_t n) { return to_py(n); }) : none(),
       c.path.empty() ? none() : to_py_path(c.path),
       c.obj ? Ref::borrow(c.obj.get()).release() : none()});
}

constexpr auto KINDS = function("kinds", KINDS_PARAMS, run_kinds);

struct FailCall {
  std::string_view what;
};

constexpr Param<FailCall> FAIL_PARAMS[] = {Params<FailCall>::pos<&FailCall::what>("what", TEXT)};

// Throws through the boundary: "alloc", "fault", "bytes" (a message that
// is not UTF-8) or "silent".
PyObject* run_fail(FailCall& c) {
  if (c.what == "alloc") throw std::bad_alloc();
  if (c.what == "fault") throw std::logic_error("broken invariant");
  if (c.what == "bytes") throw std::logic_error("broken \xff invariant");
  throw 42;
}

constexpr auto FAIL = function("fail", FAIL_PARAMS, run_fail);

struct CallCall {
  Ref fn;
  std::vector<std::string> items;
};

using CP = Params<CallCall>;
constexpr Param<CallCall> CALL_PARAMS[] = {
    CP::pos<&CallCall::fn>("fn", OBJECT),
    CP::pos<&CallCall::items>("items", TEXTS),
};

// Calls `fn` once per item through a transform and an annotate callback and
// returns the list of (transform result, annotation) pairs. None is called
// too, and fails like any object that cannot be called.
PyObject* run_call(CallCall& c) {
  const Ref fn = c.fn ? Ref::borrow(c.fn.get()) : Ref::borrow(Py_None);
  const TransformFn* transform = nullptr;
  const AnnotateFn* annotate = nullptr;
  std::vector<std::pair<std::string, std::optional<std::string>>> out;
  {
    CallbackScope<TransformFn> t(fn, transform);
    CallbackScope<AnnotateFn> a(fn, annotate);
    for (const auto& s : c.items) out.emplace_back((*transform)(s), (*annotate)(s));
  }
  return to_py_list(out, [](const auto& p) {
    return to_py_tuple({to_py(p.first), to_py(p.second)});
  });
}

constexpr auto CALL = function("call", CALL_PARAMS, run_call);

struct HoldCall {
  bool first, second;  // exclusive?
};

using HP = Params<HoldCall>;
constexpr Param<HoldCall> HOLD_PARAMS[] = {
    HP::pos<&HoldCall::first>("first", FLAG),
    HP::pos<&HoldCall::second>("second", FLAG),
};

HoldKind hold_kind(bool exclusive) { return exclusive ? HoldKind::Exclusive : HoldKind::Shared; }

// Takes a hold of the first kind, then tries the second on the same counter.
PyObject* run_hold(HoldCall& c) {
  HoldCounter counter;
  Hold h1(counter, hold_kind(c.first));
  if (!h1.ok()) return nullptr;
  Hold h2(counter, hold_kind(c.second));
  if (!h2.ok()) return nullptr;
  return none();
}

constexpr auto HOLD = function("hold", HOLD_PARAMS, run_hold);

PyObject* run_nothing(NoArgs&) { return none(); }

constexpr auto NOTHING = function("nothing", run_nothing);

// ---------------------------------------------------------------------------
// The class `Probe`: a label and a list of texts.

struct Probe {
  static constexpr const char* CLASS_NAME = "Probe";
  std::string label;
  std::vector<std::string> items;
};

struct NewCall {
  std::string_view label;
  std::optional<std::vector<std::string>> items;
};

using NP = Params<NewCall>;
constexpr Param<NewCall> NEW_PARAMS[] = {
    NP::pos<&NewCall::label>("label", TEXT),
    NP::kw<&NewCall::items>("items", OPTIONAL_TEXTS, "None"),
};

Probe run_new(NewCall& c) {
  return Probe{std::string(c.label), c.items.value_or(std::vector<std::string>())};
}

constexpr auto NEW = constructor<Probe>(NEW_PARAMS, run_new);

struct ItemCall {
  std::string_view item;
};

constexpr Param<ItemCall> ADD_PARAMS[] = {Params<ItemCall>::pos<&ItemCall::item>("item", TEXT)};

// Appends an item; returns the new count.
std::uint64_t run_add(Probe& p, ItemCall& c) {
  p.items.emplace_back(c.item);
  return p.items.size();
}

constexpr auto ADD = method<Probe>("add", HoldKind::Exclusive, ADD_PARAMS, run_add);

struct IndexCall {
  std::uint64_t index;
};

constexpr Param<IndexCall> GET_PARAMS[] = {
    Params<IndexCall>::pos<&IndexCall::index>("index", UNSIGNED)};

// The item at `index`, or None.
std::optional<std::string> run_get(Probe& p, IndexCall& c) {
  if (c.index >= p.items.size()) return std::nullopt;
  return p.items[c.index];
}

constexpr auto GET = method<Probe>("get", HoldKind::Shared, GET_PARAMS, run_get);

struct FnCall {
  Ref fn;
};

constexpr Param<FnCall> FN_PARAMS[] = {Params<FnCall>::pos<&FnCall::fn>("fn", OBJECT)};

// Calls `fn` with each item while the hold is taken, so that `fn` can try
// the object's other methods; an exception of `fn` ends the call.
PyObject* for_each_item(Probe& p, PyObject* fn, bool replace) {
  for (std::string& item : p.items) {
    Ref arg(to_py(item));
    Ref result(arg ? PyObject_CallFunctionObjArgs(fn, arg.get(), nullptr) : nullptr);
    if (!result) return nullptr;
    std::string_view text;
    if (replace) {
      if (!text_view(result.get(), text)) return nullptr;
      item = std::string(text);
    }
  }
  return none();
}

PyObject* run_visit(Probe& p, FnCall& c) { return for_each_item(p, c.fn.get(), false); }
PyObject* run_rewrite(Probe& p, FnCall& c) { return for_each_item(p, c.fn.get(), true); }

constexpr auto VISIT = method<Probe>("visit", HoldKind::Shared, FN_PARAMS, run_visit);
constexpr auto REWRITE = method<Probe>("rewrite", HoldKind::Exclusive, FN_PARAMS, run_rewrite);

struct ThreeCall {
  Ref a, b, c;
};

using TP = Params<ThreeCall>;
constexpr Param<ThreeCall> THREE_PARAMS[] = {
    TP::pos<&ThreeCall::a>("a", OBJECT),
    TP::pos<&ThreeCall::b>("b", OBJECT),
    TP::pos<&ThreeCall::c>("c", OBJECT),
};

PyObject* run_three(Probe&, ThreeCall&) { return none(); }

constexpr auto THREE = method<Probe>("three", HoldKind::Shared, THREE_PARAMS, run_three);

std::string label_of(const Probe& p) { return p.label; }

PyObject* probe_class() {
  static PyMethodDef METHODS[] = {
      method_def<Probe, ADD>(),     method_def<Probe, GET>(),   method_def<Probe, VISIT>(),
      method_def<Probe, REWRITE>(), method_def<Probe, THREE>(), {nullptr, nullptr, 0, nullptr},
  };
  static PyGetSetDef PROPERTIES[] = {
      property<Probe, label_of>("label"),
      {nullptr, nullptr, nullptr, nullptr, nullptr},
  };
  return make_class<Probe>(
      {class_signature(NEW.signature), &construct<Probe, NEW>, METHODS, PROPERTIES});
}

// ---------------------------------------------------------------------------

// Sets `obj` as the module attribute `name`; false with the exception set.
bool add(PyObject* m, const char* name, Ref obj) {
  if (!obj || PyModule_AddObject(m, name, obj.get()) < 0) return false;
  obj.release();  // the module took it
  return true;
}

int exec_probe(PyObject* m) {
  PyObject* result = guarded([&]() -> PyObject* {
    if (!add(m, "InternalFault", Ref::borrow(fault_type()))) return nullptr;
    for (PyMethodDef* def : {function_def<KINDS>(), function_def<FAIL>(), function_def<CALL>(),
                             function_def<HOLD>(), function_def<NOTHING>()}) {
      if (!add(m, def->ml_name, Ref(PyCFunction_NewEx(def, m, nullptr)))) return nullptr;
    }
    // The parameters of kinds() bound from a tuple and a dict, as type slots do.
    static PyMethodDef KINDS_TUPLE = {"kinds_tuple", as_cfunction(&function_tuple_entry<KINDS>),
                                      METH_VARARGS | METH_KEYWORDS, nullptr};
    if (!add(m, "kinds_tuple", Ref(PyCFunction_NewEx(&KINDS_TUPLE, m, nullptr)))) return nullptr;
    if (!add(m, "Probe", Ref::borrow(probe_class()))) return nullptr;
    // Probe.three bound to the module instead of a Probe, to reach the test
    // of self that the class's method descriptor never lets through.
    static PyMethodDef UNBOUND_THREE = method_def<Probe, THREE>();
    if (!add(m, "three", Ref(PyCFunction_NewEx(&UNBOUND_THREE, m, nullptr)))) return nullptr;
    return none();
  });
  if (!result) return -1;
  Py_DECREF(result);
  return 0;
}

PyModuleDef_Slot SLOTS[] = {{Py_mod_exec, reinterpret_cast<void*>(exec_probe)}, {0, nullptr}};
PyModuleDef MODULE = {
    PyModuleDef_HEAD_INIT, "_corvane_probe", "", 0, nullptr, SLOTS, nullptr, nullptr, nullptr};

}  // namespace
}  // namespace corvane::py

extern "C" __attribute__((visibility("default"))) PyObject* PyInit__corvane_probe(void) {
  return PyModuleDef_Init(&corvane::py::MODULE);
}
