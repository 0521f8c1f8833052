// A test-only extension that exposes the binding layer directly: one
// function per conversion kind, the failure boundary, the callbacks, the
// instance holds, a small class `Probe` made the way the module's classes
// are (constructor, methods, a static method, a property, repr, len and
// membership) and `Frozen`, a class without a constructor, so the layer can
// be tested before every function that uses it exists. Never installed.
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

constexpr auto KINDS =
    function("kinds", run_kinds,
             {
                 pos<&KindsCall::text>("text", TEXT),
                 opt<&KindsCall::count>("count", UNSIGNED, "7"),
                 kw<&KindsCall::opt_text>("opt_text", OPTIONAL_TEXT, "None"),
                 kw<&KindsCall::opt_count>("opt_count", OPTIONAL_UNSIGNED, "None"),
                 kw<&KindsCall::flag>("flag", FLAG, "False"),
                 kw<&KindsCall::texts>("texts", TEXTS, "()"),
                 kw<&KindsCall::opt_texts>("opt_texts", OPTIONAL_TEXTS, "None"),
                 kw<&KindsCall::counts>("counts", OPTIONAL_UNSIGNED_LIST, "None"),
                 kw<&KindsCall::path>("path", PATH, "None"),
                 kw<&KindsCall::obj>("obj", OBJECT, "None"),
             });

struct FailCall {
  std::string_view what;
};

// Throws through the boundary: "alloc", "fault", "bytes" (a message that
// is not UTF-8) or "silent".
PyObject* run_fail(FailCall& c) {
  if (c.what == "alloc") throw std::bad_alloc();
  if (c.what == "fault") throw std::logic_error("broken invariant");
  if (c.what == "bytes") throw std::logic_error("broken \xff invariant");
  throw 42;
}

constexpr auto FAIL = function("fail", run_fail, {pos<&FailCall::what>("what", TEXT)});

struct CallCall {
  Ref fn;
  std::vector<std::string> items;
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

constexpr auto CALL = function(
    "call", run_call, {pos<&CallCall::fn>("fn", OBJECT), pos<&CallCall::items>("items", TEXTS)});

struct HoldCall {
  bool first, second;  // exclusive?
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

constexpr auto HOLD =
    function("hold", run_hold,
             {pos<&HoldCall::first>("first", FLAG), pos<&HoldCall::second>("second", FLAG)});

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

Probe run_new(NewCall& c) {
  return Probe{std::string(c.label), c.items.value_or(std::vector<std::string>())};
}

constexpr auto NEW = constructor(run_new, {pos<&NewCall::label>("label", TEXT),
                                           kw<&NewCall::items>("items", OPTIONAL_TEXTS, "None")});

struct ItemCall {
  std::string_view item;
};

// Appends an item; returns the new count.
std::uint64_t run_add(Probe& p, ItemCall& c) {
  p.items.emplace_back(c.item);
  return p.items.size();
}

constexpr auto ADD =
    method("add", HoldKind::Exclusive, run_add, {pos<&ItemCall::item>("item", TEXT)});

struct IndexCall {
  std::uint64_t index;
};

// The item at `index`, or None.
std::optional<std::string> run_get(Probe& p, IndexCall& c) {
  if (c.index >= p.items.size()) return std::nullopt;
  return p.items[c.index];
}

constexpr auto GET =
    method("get", HoldKind::Shared, run_get, {pos<&IndexCall::index>("index", UNSIGNED)});

struct FnCall {
  Ref fn;
};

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

constexpr auto VISIT =
    method("visit", HoldKind::Shared, run_visit, {pos<&FnCall::fn>("fn", OBJECT)});
constexpr auto REWRITE =
    method("rewrite", HoldKind::Exclusive, run_rewrite, {pos<&FnCall::fn>("fn", OBJECT)});

struct ThreeCall {
  Ref a, b, c;
};

PyObject* run_three(Probe&, ThreeCall&) { return none(); }

constexpr auto THREE = method("three", HoldKind::Shared, run_three,
                              {
                                  pos<&ThreeCall::a>("a", OBJECT),
                                  pos<&ThreeCall::b>("b", OBJECT),
                                  pos<&ThreeCall::c>("c", OBJECT),
                              });

std::string label_of(const Probe& p) { return p.label; }

// A Probe made without its constructor, as a class method would.
PyObject* run_make(NewCall& c) { return new_instance(run_new(c)); }

constexpr auto MAKE = static_method<Probe>(
    "make", run_make,
    {pos<&NewCall::label>("label", TEXT), kw<&NewCall::items>("items", OPTIONAL_TEXTS, "None")},
    "A Probe made without calling the class.");

bool run_has(Probe& p, ItemCall& c) {
  for (const std::string& item : p.items)
    if (item == c.item) return true;
  return false;
}

constexpr auto HAS = membership(run_has, {pos<&ItemCall::item>("item", TEXT)});

std::size_t count_of(const Probe& p) { return p.items.size(); }

std::string probe_repr(const Probe& p) {
  return "Probe(label='" + p.label + "', items=" + std::to_string(p.items.size()) + ")";
}

// ---------------------------------------------------------------------------
// The class `Frozen`, which has no constructor: a copy of a Probe's label,
// handed out by `Probe.freeze()`.

struct Frozen {
  static constexpr const char* CLASS_NAME = "Frozen";
  std::string label;
};

std::string frozen_label(const Frozen& f) { return f.label; }

PyObject* frozen_class() {
  static PyGetSetDef PROPERTIES[] = {
      property<Frozen, frozen_label>("label"),
      {nullptr, nullptr, nullptr, nullptr, nullptr},
  };
  return make_class<Frozen>(
      {.doc = "A label that no one can construct.", .properties = PROPERTIES});
}

PyObject* run_freeze(Probe& p, NoArgs&) {
  if (!frozen_class()) return nullptr;
  return new_instance(Frozen{p.label});
}

constexpr auto FREEZE =
    method("freeze", HoldKind::Shared, run_freeze, {}, "A frozen copy of the label.");

PyObject* probe_class() {
  static PyMethodDef METHODS[] = {
      method_def<Probe, ADD>(),     method_def<Probe, GET>(),       method_def<Probe, VISIT>(),
      method_def<Probe, REWRITE>(), method_def<Probe, THREE>(),     static_method_def<MAKE>(),
      method_def<Probe, FREEZE>(),  {nullptr, nullptr, 0, nullptr},
  };
  static PyGetSetDef PROPERTIES[] = {
      property<Probe, label_of>("label"),
      {nullptr, nullptr, nullptr, nullptr, nullptr},
  };
  return make_class<Probe>({
      .doc = class_signature(NEW.signature),
      .construct = &construct<Probe, NEW>,
      .methods = METHODS,
      .properties = PROPERTIES,
      .repr = &repr_entry<Probe, probe_repr>,
      .length = &length_entry<Probe, count_of>,
      .contains = &contains_entry<Probe, HAS>,
  });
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
    if (!add(m, "Frozen", Ref::borrow(frozen_class()))) return nullptr;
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
