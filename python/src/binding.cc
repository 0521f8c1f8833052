#include "binding.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

namespace corvane::py {
namespace {

// Name of a type object's `__name__`, or "object" when it has none.
std::string type_name(PyObject* type) {
  Ref name(PyObject_GetAttrString(type, "__name__"));
  std::string_view view;
  if (!name || !PyUnicode_Check(name.get())) {
    PyErr_Clear();
    return "object";
  }
  Py_ssize_t n = 0;
  const char* s = PyUnicode_AsUTF8AndSize(name.get(), &n);
  if (!s) {
    PyErr_Clear();
    return "object";
  }
  return std::string(s, static_cast<std::size_t>(n));
}

std::string module_of(PyObject* type) {
  Ref mod(PyObject_GetAttrString(type, "__module__"));
  if (!mod || !PyUnicode_Check(mod.get())) {
    PyErr_Clear();
    return {};
  }
  const char* s = PyUnicode_AsUTF8AndSize(mod.get(), nullptr);
  if (!s) {
    PyErr_Clear();
    return {};
  }
  return s;
}

bool is_numpy_bool(PyObject* value) {
  PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(value));
  if (module_of(type) != "numpy") return false;
  const std::string name = type_name(type);
  return name == "bool_" || name == "bool";
}

// The name of collections.abc.Sequence, looked up once for the message of a
// non-sequence argument.
const std::string& sequence_name() {
  static std::string NAME;
  if (NAME.empty()) {
    std::string found = "Sequence";
    if (Ref mod{PyImport_ImportModule("collections.abc")}) {
      if (Ref seq{PyObject_GetAttrString(mod.get(), "Sequence")}) found = type_name(seq.get());
    }
    PyErr_Clear();
    NAME = found;
  }
  return NAME;
}

bool is_str(PyObject* v) { return PyUnicode_Check(v); }

// Shared test of the two list kinds: refuses a str and a non-sequence.
bool check_sequence(PyObject* v) {
  if (is_str(v)) {
    PyErr_SetString(PyExc_TypeError, "a 'str' cannot be taken as a list");
    return false;
  }
  if (!PySequence_Check(v)) {
    type_mismatch(v, sequence_name().c_str());
    return false;
  }
  return true;
}

// Iterates `v` and converts each item with `conv(item) -> bool`.
template <class F>
bool for_each_item(PyObject* v, F&& conv) {
  Ref it(PyObject_GetIter(v));
  if (!it) return false;
  while (Ref item{PyIter_Next(it.get())}) {
    if (!conv(item.get())) return false;
  }
  return !PyErr_Occurred();
}

// Capacity to reserve for the items of `v`: its length, which is only a
// hint (the items come through iteration), so a failure gives none and a
// length far beyond what it yields reserves no more than a modest amount.
std::size_t length_hint(PyObject* v) {
  constexpr std::size_t MAX_HINT = 1 << 16;
  const Py_ssize_t n = PySequence_Size(v);
  if (n < 0) {
    PyErr_Clear();
    return 0;
  }
  return std::min(static_cast<std::size_t>(n), MAX_HINT);
}

bool unsigned_of(PyObject* v, std::uint64_t& out) {
  Ref index;
  if (!PyLong_Check(v)) {
    index = Ref(PyNumber_Index(v));
    if (!index) return false;
    v = index.get();
  }
  const unsigned long long x = PyLong_AsUnsignedLongLong(v);
  if (x == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return false;
  out = x;
  return true;
}

std::string join_names(const std::vector<const char*>& names) {
  std::string s;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) s += i + 1 == names.size() ? " and " : ", ";
    s += "'";
    s += names[i];
    s += "'";
  }
  return s;
}

thread_local PyObject* WAITING_FAULT[3] = {nullptr, nullptr, nullptr};

}  // namespace

// ---------------------------------------------------------------------------

void type_mismatch(PyObject* value, const char* expected) {
  if (value == Py_None) {
    PyErr_Format(PyExc_TypeError, "'None' is not an instance of '%s'", expected);
    return;
  }
  const std::string name = type_name(reinterpret_cast<PyObject*>(Py_TYPE(value)));
  PyErr_Format(PyExc_TypeError, "'%s' object is not an instance of '%s'", name.c_str(), expected);
}

bool text_view(PyObject* value, std::string_view& out) {
  if (!is_str(value)) {
    type_mismatch(value, "str");
    return false;
  }
  Py_ssize_t n = 0;
  const char* s = PyUnicode_AsUTF8AndSize(value, &n);
  if (!s) return false;
  out = std::string_view(s, static_cast<std::size_t>(n));
  return true;
}

std::string Args::callable() const {
  std::string s;
  if (sig_.class_name) {
    s += sig_.class_name;
    s += ".";
  }
  s += sig_.name;
  s += "()";
  return s;
}

bool Args::check_missing() {
  std::vector<const char*> missing;
  for (std::size_t i = 0; i < sig_.required; ++i)
    if (!values_[i]) missing.push_back(sig_.names[i]);
  if (missing.empty()) return true;
  const std::string msg =
      callable() + " missing " + std::to_string(missing.size()) + " required positional " +
      (missing.size() == 1 ? "argument" : "arguments") + ": " + join_names(missing);
  PyErr_SetString(PyExc_TypeError, msg.c_str());
  return false;
}

bool Args::bind(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  const std::size_t npos = sig_.positional;
  const auto given = static_cast<std::size_t>(nargs);
  if (given > npos) {
    std::string msg = callable() + " takes ";
    if (sig_.required == npos)
      msg += std::to_string(npos);
    else
      msg += "from " + std::to_string(sig_.required) + " to " + std::to_string(npos);
    msg += " positional arguments but " + std::to_string(given) + (given == 1 ? " was" : " were") +
           " given";
    PyErr_SetString(PyExc_TypeError, msg.c_str());
    return false;
  }
  for (std::size_t i = 0; i < given; ++i) values_[i] = args[i];
  const Py_ssize_t nkw = kwnames ? PyTuple_Size(kwnames) : 0;
  for (Py_ssize_t k = 0; k < nkw; ++k) {
    PyObject* key = PyTuple_GetItem(kwnames, k);
    PyObject* value = args[nargs + k];
    std::size_t found = MAX_PARAMS;
    for (std::size_t i = 0; i < sig_.count; ++i) {
      if (PyUnicode_CompareWithASCIIString(key, sig_.names[i]) == 0) {
        found = i;
        break;
      }
    }
    if (found == MAX_PARAMS) {
      // %U: the name as given, even one that has no UTF-8 form.
      if (PyUnicode_Check(key))
        PyErr_Format(PyExc_TypeError, "%s got an unexpected keyword argument '%U'",
                     callable().c_str(), key);
      else
        type_mismatch(key, "str");
      return false;
    }
    if (values_[found]) {
      const std::string msg =
          callable() + " got multiple values for argument '" + sig_.names[found] + "'";
      PyErr_SetString(PyExc_TypeError, msg.c_str());
      return false;
    }
    values_[found] = value;
  }
  return check_missing();
}

bool Args::bind_tuple(PyObject* args, PyObject* kwargs) {
  const Py_ssize_t nargs = args ? PyTuple_Size(args) : 0;
  const Py_ssize_t nkw = kwargs ? PyDict_Size(kwargs) : 0;
  std::vector<PyObject*> vec;
  vec.reserve(static_cast<std::size_t>(nargs + nkw));
  for (Py_ssize_t i = 0; i < nargs; ++i) vec.push_back(PyTuple_GetItem(args, i));
  Ref names;
  if (nkw > 0) {
    names = Ref(PyTuple_New(nkw));
    if (!names) return false;
    PyObject *key, *value;
    Py_ssize_t pos = 0, k = 0;
    while (PyDict_Next(kwargs, &pos, &key, &value)) {
      Py_INCREF(key);
      PyTuple_SetItem(names.get(), k++, key);
      vec.push_back(value);
    }
  }
  return bind(vec.data(), nargs, names.get());
}

bool Args::wrap(std::size_t i) {
  PyObject *type, *value, *tb;
  PyErr_Fetch(&type, &value, &tb);
  if (type != PyExc_TypeError) {
    PyErr_Restore(type, value, tb);
    return false;
  }
  PyErr_NormalizeException(&type, &value, &tb);
  Ref t(type), v(value), traceback(tb);
  Ref text(v ? PyObject_Str(v.get()) : nullptr);
  std::string_view inner;
  if (!text || !text_view(text.get(), inner)) {
    PyErr_Clear();
    inner = "";
  }
  const std::string msg = "argument '" + std::string(sig_.names[i]) + "': " + std::string(inner);
  Ref fresh(PyObject_CallFunction(PyExc_TypeError, "s#", msg.data(),
                                  static_cast<Py_ssize_t>(msg.size())));
  if (!fresh) return false;
  if (v) {
    if (PyObject* cause = PyException_GetCause(v.get())) PyException_SetCause(fresh.get(), cause);
  }
  PyErr_SetObject(PyExc_TypeError, fresh.get());
  return false;
}

bool convert(PyObject* value, std::string_view& out) { return text_view(value, out); }

bool convert(PyObject* value, std::uint64_t& out) { return unsigned_of(value, out); }

bool convert(PyObject* value, bool& out) {
  if (PyBool_Check(value)) {
    out = value == Py_True;
    return true;
  }
  if (is_numpy_bool(value)) {
    const int t = PyObject_IsTrue(value);
    if (t < 0) return false;
    out = t != 0;
    return true;
  }
  type_mismatch(value, "bool");
  return false;
}

namespace {

// The two list kinds: refuses a str and a non-sequence, then converts the
// items in iteration order as `Item` (a text view or an unsigned value)
// into `T`.
template <class T, class Item>
bool convert_list(PyObject* value, std::vector<T>& out) {
  if (!check_sequence(value)) return false;
  std::vector<T> items;
  items.reserve(length_hint(value));
  const bool ok = for_each_item(value, [&](PyObject* item) {
    Item v{};
    if (!convert(item, v)) return false;
    items.emplace_back(v);
    return true;
  });
  if (!ok) return false;
  out = std::move(items);
  return true;
}

}  // namespace

bool convert(PyObject* value, std::vector<std::string>& out) {
  return convert_list<std::string, std::string_view>(value, out);
}

// The list kind of unsigned values (only its optional form is a kind, so
// the header does not name it).
bool convert(PyObject* value, std::vector<std::uint64_t>& out) {
  return convert_list<std::uint64_t, std::uint64_t>(value, out);
}

namespace {

// An optional kind: None gives absent, anything else converts as `T`.
template <class T>
bool convert_optional(PyObject* value, std::optional<T>& out) {
  if (value == Py_None) {
    out.reset();
    return true;
  }
  T v{};
  if (!convert(value, v)) return false;
  out = std::move(v);
  return true;
}

}  // namespace

bool convert(PyObject* value, std::optional<std::string_view>& out) {
  return convert_optional(value, out);
}
bool convert(PyObject* value, std::optional<std::uint64_t>& out) {
  return convert_optional(value, out);
}
bool convert(PyObject* value, std::optional<std::vector<std::string>>& out) {
  return convert_optional(value, out);
}
bool convert(PyObject* value, std::optional<std::vector<std::uint64_t>>& out) {
  return convert_optional(value, out);
}

bool convert(PyObject* value, std::filesystem::path& out) {
  Ref fs(PyOS_FSPath(value));
  if (!fs) return false;
  if (!is_str(fs.get())) {
    type_mismatch(fs.get(), "str");
    return false;
  }
  Ref bytes(PyUnicode_EncodeFSDefault(fs.get()));
  if (!bytes) return false;
  char* data = nullptr;
  Py_ssize_t n = 0;
  if (PyBytes_AsStringAndSize(bytes.get(), &data, &n) < 0) return false;
  out = std::filesystem::path(std::string(data, static_cast<std::size_t>(n)));
  return true;
}

bool convert(PyObject* value, Ref& out) {
  out = value == Py_None ? Ref() : Ref::borrow(value);
  return true;
}

const char* text_signature(const Signature& s, const char* first, const char* doc) {
  std::string text = s.name;
  text += "(";
  bool comma = false;
  auto add = [&](std::string_view part) {
    if (comma) text += ", ";
    text += part;
    comma = true;
  };
  if (first) add(first);
  for (std::size_t i = 0; i < s.count; ++i) {
    if (i == s.positional) add("*");
    std::string param = s.names[i];
    if (s.shown_defaults[i]) param += std::string("=") + s.shown_defaults[i];
    add(param);
  }
  text += ")\n--\n\n";
  if (doc) text += doc;
  // Kept for the life of the process, like the method tables that point at it.
  return (new std::string(std::move(text)))->c_str();
}

// ---------------------------------------------------------------------------

PyObject* none() { Py_RETURN_NONE; }

PyObject* to_py(std::string_view text) {
  return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
}

PyObject* to_py(const std::string& text) { return to_py(std::string_view(text)); }

PyObject* to_py(const std::optional<std::string>& text) { return text ? to_py(*text) : none(); }

PyObject* value_error(std::string_view message) {
  Ref text(to_py(message));
  if (text) PyErr_SetObject(PyExc_ValueError, text.get());
  return nullptr;
}

PyObject* to_py_bool(bool value) { return PyBool_FromLong(value ? 1 : 0); }

PyObject* to_py(std::uint64_t value) {
  return PyLong_FromUnsignedLongLong(static_cast<unsigned long long>(value));
}

PyObject* to_py_path(const std::filesystem::path& path) {
  static PyObject* PATH_CLASS = nullptr;
  if (!PATH_CLASS) {
    Ref mod(PyImport_ImportModule("pathlib"));
    if (!mod) return nullptr;
    PyObject* cls = PyObject_GetAttrString(mod.get(), "Path");
    if (!cls) return nullptr;
    if (PATH_CLASS)  // another thread finished first while the import ran
      Py_DECREF(cls);
    else
      PATH_CLASS = cls;
  }
  const std::string& s = path.native();
  Ref str(PyUnicode_DecodeFSDefaultAndSize(s.data(), static_cast<Py_ssize_t>(s.size())));
  if (!str) return nullptr;
  return PyObject_CallFunctionObjArgs(PATH_CLASS, str.get(), nullptr);
}

PyObject* to_py_tuple(std::initializer_list<PyObject*> items) {
  bool failed = false;
  for (PyObject* o : items) failed |= o == nullptr;
  Ref tuple(failed ? nullptr : PyTuple_New(static_cast<Py_ssize_t>(items.size())));
  Py_ssize_t i = 0;
  for (PyObject* o : items) {
    if (tuple)
      PyTuple_SetItem(tuple.get(), i++, o);
    else
      Py_XDECREF(o);
  }
  return tuple.release();
}

PyObject* to_py_dict(std::initializer_list<std::pair<const char*, PyObject*>> items) {
  bool failed = false;
  for (const auto& kv : items) failed |= kv.second == nullptr;
  Ref dict(failed ? nullptr : PyDict_New());
  for (const auto& [key, value] : items) {
    if (dict && PyDict_SetItemString(dict.get(), key, value) < 0) dict = Ref();
    Py_XDECREF(value);
  }
  return dict.release();
}

// ---------------------------------------------------------------------------

PyObject* fault_type() {
  static PyObject* TYPE = nullptr;
  if (!TYPE) {
    TYPE = PyErr_NewExceptionWithDoc(
        "_corvane.InternalFault",
        "Raised when the module's own code fails: a broken internal invariant, not a problem "
        "with the arguments.\n\nLike SystemExit it derives from BaseException, not from "
        "Exception, so ordinary handlers do not swallow it and it will typically propagate all "
        "the way up and make the interpreter exit.",
        PyExc_BaseException, nullptr);
  }
  return TYPE;
}

void raise_fault(const char* message) {
  PyObject* type = fault_type();
  if (!type) return;
  const char* text = message && *message ? message : "internal fault in the module's own code";
  // what() texts may carry bytes that are not UTF-8 (a path, say).
  Ref value(PyUnicode_DecodeUTF8(text, static_cast<Py_ssize_t>(std::strlen(text)), "replace"));
  if (value) PyErr_SetObject(type, value.get());
}

void restore_fault() {
  PyObject** w = WAITING_FAULT;
  if (!w[0]) {
    raise_fault(nullptr);
    return;
  }
  PyErr_Restore(w[0], w[1], w[2]);
  w[0] = w[1] = w[2] = nullptr;
}

// ---------------------------------------------------------------------------

Hold::Hold(HoldCounter& c, HoldKind kind) : c_(c), kind_(kind) {
  std::int64_t cur = c_.state.load(std::memory_order_acquire);
  if (kind_ == HoldKind::Exclusive) {
    if (cur != 0 || !c_.state.compare_exchange_strong(cur, -1, std::memory_order_acq_rel)) {
      PyErr_SetString(PyExc_RuntimeError, "Already borrowed");
      return;
    }
  } else {
    do {
      if (cur < 0) {
        PyErr_SetString(PyExc_RuntimeError, "Already mutably borrowed");
        return;
      }
    } while (!c_.state.compare_exchange_weak(cur, cur + 1, std::memory_order_acq_rel));
  }
  taken_ = true;
}

Hold::~Hold() {
  if (!taken_) return;
  if (kind_ == HoldKind::Exclusive)
    c_.state.store(0, std::memory_order_release);
  else
    c_.state.fetch_sub(1, std::memory_order_acq_rel);
}

// ---------------------------------------------------------------------------

namespace {

// Holds the caller's object; the last copy of the callback releases it.
// Callbacks are destroyed on the thread of the call, lock held.
struct Callable {
  explicit Callable(PyObject* o) : obj(Ref::borrow(o)) {}
  Ref obj;
};

// Calls the object with one str. Returns the result (new reference) or null
// with every failure discarded, except the internal fault, which is printed
// with its traceback and resumed through the core.
Ref call_with_text(PyObject* callable, std::string_view text) {
  Ref arg(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
  Ref result(arg ? PyObject_CallFunctionObjArgs(callable, arg.get(), nullptr) : nullptr);
  if (result) return result;
  // The callable's exception is taken out first: nothing may run with it
  // pending (the fault class, made at module execution, is only read here).
  PyObject *t, *v, *tb;
  PyErr_Fetch(&t, &v, &tb);
  PyObject* fault = fault_type();
  if (t && fault && PyErr_GivenExceptionMatches(t, fault)) {
    PyErr_NormalizeException(&t, &v, &tb);
    Py_XINCREF(t);
    Py_XINCREF(v);
    Py_XINCREF(tb);
    std::fputs("resuming internal fault raised inside a callback\n", stderr);
    PyErr_Restore(t, v, tb);
    PyErr_PrintEx(0);
    PyObject** w = WAITING_FAULT;
    Py_XDECREF(w[0]);
    Py_XDECREF(w[1]);
    Py_XDECREF(w[2]);
    w[0] = t;
    w[1] = v;
    w[2] = tb;
    throw ResumeFault{};
  }
  Py_XDECREF(t);
  Py_XDECREF(v);
  Py_XDECREF(tb);
  PyErr_Clear();  // a failure to make the fault class
  return Ref();
}

// The UTF-8 copy of a str result, or absent (failure discarded).
std::optional<std::string> text_of(PyObject* o) {
  if (!o || !is_str(o)) return std::nullopt;
  Py_ssize_t n = 0;
  const char* s = PyUnicode_AsUTF8AndSize(o, &n);
  if (!s) {
    PyErr_Clear();
    return std::nullopt;
  }
  return std::string(s, static_cast<std::size_t>(n));
}

// Keeps the thread's lock state around one callback.
class LockScope {
 public:
  LockScope() : state_(PyGILState_Ensure()) {}
  ~LockScope() { PyGILState_Release(state_); }
  LockScope(const LockScope&) = delete;
  LockScope& operator=(const LockScope&) = delete;

 private:
  PyGILState_STATE state_;
};

TransformFn make_callback(TransformFn*, PyObject* callable) {
  auto holder = std::make_shared<Callable>(callable);
  return [holder](std::string_view text) -> std::string {
    LockScope lock;
    Ref result = call_with_text(holder->obj.get(), text);
    return text_of(result.get()).value_or(std::string());
  };
}

AnnotateFn make_callback(AnnotateFn*, PyObject* callable) {
  auto holder = std::make_shared<Callable>(callable);
  return [holder](std::string_view text) -> std::optional<std::string> {
    LockScope lock;
    Ref result = call_with_text(holder->obj.get(), text);
    return text_of(result.get());
  };
}

}  // namespace

template <class Fn>
CallbackScope<Fn>::CallbackScope(const Ref& callable, const Fn*& slot) : pointer_slot_(&slot) {
  if (!callable) return;
  fn_ = make_callback(static_cast<Fn*>(nullptr), callable.get());
  slot = &fn_;
}

template <class Fn>
CallbackScope<Fn>::CallbackScope(const Ref& callable, Fn& slot) : value_slot_(&slot) {
  if (!callable) return;
  fn_ = make_callback(static_cast<Fn*>(nullptr), callable.get());
  slot = fn_;
}

template <class Fn>
CallbackScope<Fn>::~CallbackScope() {
  if (pointer_slot_) *pointer_slot_ = nullptr;
  if (value_slot_) *value_slot_ = nullptr;
}

template class CallbackScope<TransformFn>;
template class CallbackScope<AnnotateFn>;

const char* class_signature(const Signature& s, const char* doc) {
  Signature named = s;
  named.name = s.class_name;
  named.class_name = nullptr;
  return text_signature(named, nullptr, doc);
}

// ---------------------------------------------------------------------------

PyObject* make_type(const char* name, int basic_size, destructor dealloc, const ClassParts& parts) {
  std::vector<PyType_Slot> slots;
  slots.push_back({Py_tp_dealloc, reinterpret_cast<void*>(dealloc)});
  if (parts.doc) slots.push_back({Py_tp_doc, const_cast<char*>(parts.doc)});
  if (parts.construct) slots.push_back({Py_tp_new, reinterpret_cast<void*>(parts.construct)});
  if (parts.methods) slots.push_back({Py_tp_methods, parts.methods});
  if (parts.properties) slots.push_back({Py_tp_getset, parts.properties});
  if (parts.repr) slots.push_back({Py_tp_repr, reinterpret_cast<void*>(parts.repr)});
  if (parts.length) slots.push_back({Py_sq_length, reinterpret_cast<void*>(parts.length)});
  if (parts.contains) slots.push_back({Py_sq_contains, reinterpret_cast<void*>(parts.contains)});
  slots.push_back({0, nullptr});
  // Named in "builtins", which gives the class that __module__ (and the
  // interpreter no warning about a type without one). The interpreter keeps
  // pointing at the name, so it lives for the process.
  const char* full_name = (new std::string(std::string("builtins.") + name))->c_str();
  // Without a `tp_new` of its own a type would inherit object's, which
  // makes an instance whose state was never constructed; the flag leaves
  // `tp_new` empty, so calling the class raises TypeError. The type objects
  // are shared by every import of the module, so nobody may rebind their
  // attributes.
  unsigned long flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE;
  if (!parts.construct) flags |= Py_TPFLAGS_DISALLOW_INSTANTIATION;
  PyType_Spec spec = {full_name, basic_size, 0, static_cast<unsigned int>(flags), slots.data()};
  return PyType_FromSpec(&spec);
}

}  // namespace corvane::py
