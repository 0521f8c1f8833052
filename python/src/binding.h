// The binding layer shared by every function, method and class of `_corvane`:
// argument binding with the interpreter's own rules, conversion of each
// parameter kind, result conversion, the failure boundary that keeps C++
// exceptions out of the interpreter, instance holds, and the text callbacks
// around caller functions. Everything here runs with the interpreter lock
// held.
//
// How to add a Python function
//   1. A per-call record `FooCall` holds every converted argument. When the
//      core takes an options record, derive `FooCall` from it, so that the
//      parameters bind straight into the record's fields and the record's
//      own defaults apply to whatever the caller leaves out; never write a
//      default in binding code. What the record only borrows (a list behind
//      a span, a callable behind a callback) gets a member of its own in
//      `FooCall`, which lives for the whole call.
//   2. `R run_foo(FooCall&)` calls the core once. R is a Python result made
//      there, or anything `to_result` converts (a text, an optional text,
//      an `std::expected` whose error becomes ValueError; `value_error`
//      raises one by hand). A callable becomes a callback only here, in a
//      `CallbackScope`, which releases it as soon as the core returns.
//   3. The description names the function once and lists its parameters in
//      signature order, one line each:
//        constexpr auto FOO = function("foo", run_foo, {
//            pos<&FooCall::text>("text", TEXT),                   // required
//            opt<&FooCall::limit>("limit", UNSIGNED, "10"),       // positional
//            kw<&FooCall::glob>("glob", OPTIONAL_TEXT, "None"),   // keyword-only
//            kw<&FooCall::skip_dirs, &FooCall::skip_dir_list>(    // owned list
//                "skip_dirs", OPTIONAL_TEXTS, "None"),            // seen as a span
//        });
//      The last argument is the default as the text signature shows it; the
//      value itself is the record's. A kind that does not fit its field, or
//      a table out of order, does not compile.
//   4. `PyMethodDef* foo_def() { return function_def<FOO>(); }` (the entry
//      and its text signature come from the description), declared in
//      exports.h and listed in module.cc's EXPORTS.
// How to add a class
//   The instance state is a plain C++ type `Foo` with
//   `static constexpr const char* CLASS_NAME = "Foo";` (nothrow movable);
//   `Instance<Foo>` adds the object header and the hold counter. Its
//   constructor is `constexpr auto NEW = constructor(run_new, {...});` with
//   `Foo run_new(NewCall&)`, installed as `&construct<Foo, NEW>`;
//   `make_class<Foo>(ClassParts)` makes the type object once per process
//   and is the class's `make_type` in EXPORTS. A class without a
//   constructor leaves `construct` null: calling it raises the
//   interpreter's TypeError, and its instances come from `new_instance`
//   in the methods of this or another class.
// How to add a method
//   `constexpr auto BAR = method("bar", HoldKind::Shared, run_bar, {...});`
//   with `R run_bar(Foo&, BarCall&)`, listed as `method_def<Foo, BAR>()` in
//   the class's method table. Its entry binds the arguments ("Foo.bar()" in
//   the messages), checks that self is a Foo, takes the hold (shared for
//   readers, exclusive for writers), converts, runs, releases the hold and
//   then converts the result. Read-only properties: `property<Foo, get>`.
//   A method called on the class, without self, is
//   `constexpr auto MAKE = static_method<Foo>("make", run_make, {...});`
//   with `R run_make(MakeCall&)`, listed as `static_method_def<MAKE>()`.
// Docstrings
//   `function`, `method` and `static_method` take the text after the
//   signature as a last argument (none when left out); `property` its own.
// Type slots (each takes a shared hold, like a reading method)
//   repr:       `.repr = &repr_entry<Foo, text_of>` with `std::string text_of(const Foo&)`;
//   len():      `.length = &length_entry<Foo, count_of>` with `std::size_t count_of(const Foo&)`;
//   x in foo:   `constexpr auto HAS = membership(run_has, {pos<&HasCall::x>("x", TEXT)});`
//               with `bool run_has(Foo&, HasCall&)` and `.contains = &contains_entry<Foo, HAS>`;
//               the operand binds as the one positional argument, so a
//               wrong type fails as a conversion ("argument 'x': ...").
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "util/callbacks.h"

namespace corvane::py {

// ---------------------------------------------------------------------------
// Owned references

// Owns one reference; null when empty.
class Ref {
 public:
  Ref() = default;
  explicit Ref(PyObject* o) : p_(o) {}  // steals `o`
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  Ref& operator=(Ref&& o) noexcept {
    if (this != &o) {
      Py_XDECREF(p_);
      p_ = std::exchange(o.p_, nullptr);
    }
    return *this;
  }
  ~Ref() { Py_XDECREF(p_); }
  static Ref borrow(PyObject* o) {
    Py_XINCREF(o);
    return Ref(o);
  }
  PyObject* get() const { return p_; }
  PyObject* release() { return std::exchange(p_, nullptr); }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  PyObject* p_ = nullptr;
};

// ---------------------------------------------------------------------------
// Conversion kinds. Each kind names the C++ value it converts to; `convert`
// takes a present argument (never null) and returns false with the
// exception set. The optional kinds give absent for None.

namespace kind {
struct Text {
  using Value = std::string_view;  // borrowed from the str for the call
};
struct OptionalText {
  using Value = std::optional<std::string_view>;
};
struct Unsigned {
  using Value = std::uint64_t;
};
struct OptionalUnsigned {
  using Value = std::optional<std::uint64_t>;
};
struct Flag {
  using Value = bool;
};
struct Texts {
  using Value = std::vector<std::string>;
};
struct OptionalTexts {
  using Value = std::optional<std::vector<std::string>>;
};
struct OptionalUnsignedList {
  using Value = std::optional<std::vector<std::uint64_t>>;
};
struct Path {
  using Value = std::filesystem::path;
};
struct Object {
  using Value = Ref;  // a new reference; empty for None
};
}  // namespace kind

inline constexpr kind::Text TEXT{};
inline constexpr kind::OptionalText OPTIONAL_TEXT{};
inline constexpr kind::Unsigned UNSIGNED{};
inline constexpr kind::OptionalUnsigned OPTIONAL_UNSIGNED{};
inline constexpr kind::Flag FLAG{};
inline constexpr kind::Texts TEXTS{};
inline constexpr kind::OptionalTexts OPTIONAL_TEXTS{};
inline constexpr kind::OptionalUnsignedList OPTIONAL_UNSIGNED_LIST{};
inline constexpr kind::Path PATH{};
inline constexpr kind::Object OBJECT{};

bool convert(PyObject* value, std::string_view& out);
bool convert(PyObject* value, std::optional<std::string_view>& out);
bool convert(PyObject* value, std::uint64_t& out);
bool convert(PyObject* value, std::optional<std::uint64_t>& out);
bool convert(PyObject* value, bool& out);
bool convert(PyObject* value, std::vector<std::string>& out);
bool convert(PyObject* value, std::optional<std::vector<std::string>>& out);
bool convert(PyObject* value, std::optional<std::vector<std::uint64_t>>& out);
bool convert(PyObject* value, std::filesystem::path& out);
bool convert(PyObject* value, Ref& out);

// Views of owned lists, for records that borrow them.
inline std::span<const std::string> view_of(const std::vector<std::string>& list) { return list; }
inline std::optional<std::span<const std::string>> view_of(
    const std::optional<std::vector<std::string>>& list) {
  if (!list) return std::nullopt;
  return std::span<const std::string>(*list);
}

// Sets the type-mismatch TypeError "'{}' object is not an instance of '{}'".
void type_mismatch(PyObject* value, const char* expected);
// UTF-8 view of a str; false with the exception set otherwise.
bool text_view(PyObject* value, std::string_view& out);

// ---------------------------------------------------------------------------
// Results. Each returns a new reference or nullptr with the exception set.

PyObject* to_py(std::string_view text);
PyObject* to_py(const std::string& text);
PyObject* to_py(const std::optional<std::string>& text);  // None when absent
PyObject* to_py_bool(bool value);
PyObject* to_py(std::uint64_t value);
PyObject* to_py_path(const std::filesystem::path& path);  // a pathlib.Path
PyObject* none();

// Raises ValueError whose only argument is the core's `message`, unchanged
// (kept whole even when it holds a NUL). Returns nullptr.
PyObject* value_error(std::string_view message);

// A new list of `items` converted by `f` (item -> new reference or null).
template <class Seq, class F>
PyObject* to_py_list(const Seq& items, F&& f) {
  Ref list(PyList_New(static_cast<Py_ssize_t>(std::size(items))));
  if (!list) return nullptr;
  Py_ssize_t i = 0;
  for (const auto& item : items) {
    PyObject* o = f(item);
    if (!o) return nullptr;
    PyList_SetItem(list.get(), i++, o);  // steals
  }
  return list.release();
}

// A new tuple from new references (stolen, all of them, even on failure).
PyObject* to_py_tuple(std::initializer_list<PyObject*> items);

// A new dict filled in the given key order from new references (stolen).
PyObject* to_py_dict(std::initializer_list<std::pair<const char*, PyObject*>> items);

// What a description's `run` may return: a Python result already made (new
// reference, or null with the exception set), a value `to_py` converts, or
// an `std::expected` whose error becomes ValueError.
inline PyObject* to_result(PyObject* result) { return result; }
inline PyObject* to_result(bool value) { return to_py_bool(value); }
template <class T>
PyObject* to_result(const T& value) {
  return to_py(value);
}
template <class T>
PyObject* to_result(const std::expected<T, std::string>& result) {
  if (!result) return value_error(result.error());
  return to_result(*result);
}

// ---------------------------------------------------------------------------
// Failure boundary

// The internal-fault exception class (derives from BaseException), made on
// first use, which module execution is, so that no later caller makes it
// while an exception is pending. Borrowed; null with the exception set when
// it cannot be made.
PyObject* fault_type();

// Thrown through the core by a callback whose caller function raised the
// internal-fault exception; the exception itself waits in a per-thread slot
// and the boundary restores it.
struct ResumeFault {};

void raise_fault(const char* message);  // sets the internal-fault exception
void restore_fault();                   // restores the waiting fault

// Runs `f` and turns every C++ exception into a Python one: bad_alloc into
// MemoryError, a resumed fault into itself, anything else into the
// internal-fault exception. `f` returns a new reference or nullptr.
template <class F>
PyObject* guarded(F&& f) noexcept {
  try {
    return f();
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const ResumeFault&) {
    restore_fault();
  } catch (const std::exception& e) {
    raise_fault(e.what());
  } catch (...) {
    raise_fault(nullptr);
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// Instance holds

// The hold counter of one instance: 0 free, > 0 shared holds, -1 exclusive.
struct HoldCounter {
  std::atomic<std::int64_t> state{0};
};

// Which hold a method takes: shared for readers, exclusive for writers.
enum class HoldKind : std::uint8_t { Shared, Exclusive };

// Takes a shared or an exclusive hold for one method call and releases it
// when destroyed. Check `ok()`: false with RuntimeError set.
class Hold {
 public:
  Hold(HoldCounter& c, HoldKind kind);
  ~Hold();
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;
  bool ok() const { return taken_; }

 private:
  HoldCounter& c_;
  HoldKind kind_;
  bool taken_ = false;
};

// ---------------------------------------------------------------------------
// Text callbacks

// Owns the callback made around a caller's callable for the length of one
// core call: it installs the callback into the options record's `slot` (a
// pointer or a function object; left empty when `callable` is) and, when the
// scope ends, empties the slot and releases the callable, so no reference
// outlives the core call. Fn is TransformFn or AnnotateFn.
template <class Fn>
class CallbackScope {
 public:
  CallbackScope(const Ref& callable, const Fn*& slot);
  CallbackScope(const Ref& callable, Fn& slot);
  ~CallbackScope();
  CallbackScope(const CallbackScope&) = delete;
  CallbackScope& operator=(const CallbackScope&) = delete;

 private:
  Fn fn_;
  const Fn** pointer_slot_ = nullptr;
  Fn* value_slot_ = nullptr;
};

extern template class CallbackScope<TransformFn>;
extern template class CallbackScope<AnnotateFn>;

// ---------------------------------------------------------------------------
// Descriptions of functions, methods and constructors

// Most parameters any function of the module has.
inline constexpr std::size_t MAX_PARAMS = 24;

// Where a parameter stands: required positional, optional positional or
// keyword-only (never required).
enum class ParamRole : std::uint8_t { Required, Positional, KeywordOnly };

// One parameter: its name, its place, the default its text signature shows
// (null: required) and how it converts into the per-call record `Call`.
template <class Call>
struct Param {
  const char* name = nullptr;
  ParamRole role = ParamRole::Required;
  const char* shown_default = nullptr;
  bool (*convert)(PyObject* value, Call& call) = nullptr;  // a present value; false: exception set
};

namespace detail {

template <class Call, class Kind, auto Field>
bool bind_field(PyObject* value, Call& call) {
  using Value = typename Kind::Value;
  using Target = std::remove_cvref_t<decltype(call.*Field)>;
  static_assert(std::is_same_v<Target, Value> || std::is_same_v<Target, std::optional<Value>>,
                "the parameter's kind does not convert to the type of its field");
  Value v{};
  if (!convert(value, v)) return false;
  call.*Field = std::move(v);
  return true;
}

template <class Call, class Kind, auto View, auto Store>
bool bind_viewed(PyObject* value, Call& call) {
  if (!bind_field<Call, Kind, Store>(value, call)) return false;
  call.*View = view_of(call.*Store);
  return true;
}

// One line of a parameter table; it becomes the `Param` of the record type
// of the table it stands in.
template <auto Field, class Kind, auto Store = nullptr>
struct ParamLine {
  const char* name;
  ParamRole role;
  const char* shown_default;
  template <class Call>
  constexpr operator Param<Call>() const {
    if constexpr (std::is_same_v<decltype(Store), std::nullptr_t>)
      return {name, role, shown_default, &bind_field<Call, Kind, Field>};
    else
      return {name, role, shown_default, &bind_viewed<Call, Kind, Field, Store>};
  }
};

}  // namespace detail

// The lines of a parameter table (see the top of this file). `Field` is a
// member of the per-call record or of the options record it derives from;
// the two-member form converts into the owned `Store` and points `Field`
// at it.
template <auto Field, class Kind>
constexpr detail::ParamLine<Field, Kind> pos(const char* name, Kind) {
  return {name, ParamRole::Required, nullptr};
}
template <auto Field, class Kind>
constexpr detail::ParamLine<Field, Kind> opt(const char* name, Kind, const char* shown_default) {
  return {name, ParamRole::Positional, shown_default};
}
template <auto Field, class Kind>
constexpr detail::ParamLine<Field, Kind> kw(const char* name, Kind, const char* shown_default) {
  return {name, ParamRole::KeywordOnly, shown_default};
}
template <auto Field, auto Store, class Kind>
constexpr detail::ParamLine<Field, Kind, Store> kw(const char* name, Kind,
                                                   const char* shown_default) {
  return {name, ParamRole::KeywordOnly, shown_default};
}

// What argument binding needs to know of one callable, worked out from its
// parameter table when the description is made.
struct Signature {
  const char* name = nullptr;        // "validate_repo", "__new__"
  const char* class_name = nullptr;  // null for module functions
  std::array<const char*, MAX_PARAMS> names{};
  std::array<const char*, MAX_PARAMS> shown_defaults{};
  std::size_t positional = 0;  // the leading names
  std::size_t required = 0;    // the leading positional ones
  std::size_t count = 0;
};

template <class Call>
using ParamList = std::type_identity_t<std::initializer_list<Param<Call>>>;

// A module function, a constructor (class name set, `run` returns the new
// state) or a method (`run` takes the state first), with its parameters.
template <class Call, class Run>
struct Description {
  using CallType = Call;
  Signature signature;
  std::array<Param<Call>, MAX_PARAMS> table{};
  Run run = nullptr;
  HoldKind hold = HoldKind::Shared;  // methods only
  const char* doc = nullptr;         // the docstring after the signature; null: none

  // Checks the table (a table that is too long or out of order: required,
  // then optional positional, then keyword-only, does not compile) and works
  // out the signature.
  constexpr Description(const char* name, const char* class_name, ParamList<Call> params, Run r,
                        HoldKind h = HoldKind::Shared, const char* d = nullptr)
      : signature{name, class_name}, run(r), hold(h), doc(d) {
    if (params.size() > MAX_PARAMS) throw "too many parameters";
    ParamRole last = ParamRole::Required;
    for (const Param<Call>& p : params) {
      if (p.role < last) throw "parameters out of order";
      if ((p.role == ParamRole::Required) != (p.shown_default == nullptr))
        throw "only required parameters go without a shown default";
      last = p.role;
      table[signature.count] = p;
      signature.names[signature.count] = p.name;
      signature.shown_defaults[signature.count] = p.shown_default;
      ++signature.count;
      if (p.role != ParamRole::KeywordOnly) ++signature.positional;
      if (p.role == ParamRole::Required) ++signature.required;
    }
  }
  constexpr std::span<const Param<Call>> params() const { return {table.data(), signature.count}; }
};

// The per-call record of a callable without parameters.
struct NoArgs {};

template <class Call, class R>
constexpr Description<Call, R (*)(Call&)> function(const char* name, R (*run)(Call&),
                                                   ParamList<Call> params = {},
                                                   const char* doc = nullptr) {
  return {name, nullptr, params, run, HoldKind::Shared, doc};
}

// A static method of class `State`: called on the class or on an instance,
// without self; named "{State::CLASS_NAME}.{name}()" in the messages.
template <class State, class Call, class R>
constexpr Description<Call, R (*)(Call&)> static_method(const char* name, R (*run)(Call&),
                                                        ParamList<Call> params = {},
                                                        const char* doc = nullptr) {
  return {name, State::CLASS_NAME, params, run, HoldKind::Shared, doc};
}

// The constructor of class `State`, named "{State::CLASS_NAME}.__new__()".
template <class State, class Call>
constexpr Description<Call, State (*)(Call&)> constructor(State (*run)(Call&),
                                                          ParamList<Call> params = {}) {
  return {"__new__", State::CLASS_NAME, params, run};
}

template <class State, class Call, class R>
constexpr Description<Call, R (*)(State&, Call&)> method(const char* name, HoldKind hold,
                                                         R (*run)(State&, Call&),
                                                         ParamList<Call> params = {},
                                                         const char* doc = nullptr) {
  return {name, State::CLASS_NAME, params, run, hold, doc};
}

// The membership test `x in obj` of class `State`: one required parameter,
// the operand, under a shared hold.
template <class State, class Call>
constexpr Description<Call, bool (*)(State&, Call&)> membership(bool (*run)(State&, Call&),
                                                                ParamList<Call> params) {
  return {"__contains__", State::CLASS_NAME, params, run, HoldKind::Shared};
}

// The docstring that carries the text signature: "name(first, ...)"
// followed by the marker that ends a signature, then `doc` when given.
// `first` is "$module", "$self" or null (a static method, a class's own
// docstring). A process-wide text.
const char* text_signature(const Signature& s, const char* first, const char* doc = nullptr);

// The docstring of a class whose constructor has signature `s`:
// "ClassName(params)" and the end marker, so introspection of the class
// shows the constructor's parameters, then `doc` when given. A
// process-wide text.
const char* class_signature(const Signature& s, const char* doc = nullptr);

// Bound arguments of one call: a borrowed value (or nothing) per parameter,
// positional parameters first, then keyword-only ones.
class Args {
 public:
  explicit Args(const Signature& signature) : sig_(signature) {}

  // Binds a vectorcall argument vector. False with TypeError set on a
  // wrong count, an unknown or repeated keyword, or a missing parameter.
  bool bind(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
  // The same for a tuple and a dict (type slots such as tp_new).
  bool bind_tuple(PyObject* args, PyObject* kwargs);

  // Converts the present values in parameter order into `call`; the first
  // failure stops (its TypeError reworded to name the parameter).
  template <class Call>
  bool convert(std::span<const Param<Call>> params, Call& call) {
    for (std::size_t i = 0; i < params.size(); ++i)
      if (values_[i] && !params[i].convert(values_[i], call)) return wrap(i);
    return true;
  }

 private:
  bool wrap(std::size_t i);  // rewraps a pending TypeError; returns false
  std::string callable() const;
  bool check_missing();

  const Signature& sig_;
  std::array<PyObject*, MAX_PARAMS> values_{};
};

// Casts an entry point to the type a PyMethodDef stores.
template <class F>
PyCFunction as_cfunction(F* f) {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(f));
}

// The vectorcall entry of the module function described by `D`.
template <const auto& D>
PyObject* function_entry(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    Args a(D.signature);
    typename std::remove_cvref_t<decltype(D)>::CallType call{};
    if (!a.bind(args, nargs, kwnames) || !a.convert(D.params(), call)) return nullptr;
    return to_result(D.run(call));
  });
}

// The same function bound from a tuple and a dict.
template <const auto& D>
PyObject* function_tuple_entry(PyObject*, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    Args a(D.signature);
    typename std::remove_cvref_t<decltype(D)>::CallType call{};
    if (!a.bind_tuple(args, kwargs) || !a.convert(D.params(), call)) return nullptr;
    return to_result(D.run(call));
  });
}

// The method table entry of the module function `D` (made once).
template <const auto& D>
PyMethodDef* function_def() {
  static PyMethodDef DEF = {D.signature.name, as_cfunction(&function_entry<D>),
                            METH_FASTCALL | METH_KEYWORDS,
                            text_signature(D.signature, "$module", D.doc)};
  return &DEF;
}

// ---------------------------------------------------------------------------
// Classes

// The object of a class whose state is `State`.
template <class State>
struct Instance {
  PyObject_HEAD HoldCounter holds;
  State state;
};

// The type object of class `State` once `make_class` made it (borrowed).
template <class State>
PyObject*& class_object() {
  static PyObject* TYPE = nullptr;
  return TYPE;
}

// `self` as an instance of `State`'s class, or null with the type-mismatch
// TypeError naming the class.
template <class State>
Instance<State>* instance_of(PyObject* self) {
  PyObject* type = class_object<State>();
  if (!type || !self || !PyObject_TypeCheck(self, reinterpret_cast<PyTypeObject*>(type))) {
    if (self) type_mismatch(self, State::CLASS_NAME);
    return nullptr;
  }
  return reinterpret_cast<Instance<State>*>(self);
}

// Runs `run(state)` under the hold `kind` of `self` and converts its result
// once the hold is released. `run` returns an optional result: absent when
// it failed with the exception set.
template <class State, class F>
PyObject* held(Instance<State>& self, HoldKind kind, F&& run) {
  decltype(run(self.state)) result;
  {
    Hold hold(self.holds, kind);
    if (!hold.ok()) return nullptr;
    result = run(self.state);
  }
  if (!result) return nullptr;
  return to_result(*result);
}

// The vectorcall entry of method `D` of class `State`: binding, the test of
// self, the hold, conversion, the call, and the result after the hold.
template <class State, const auto& D>
PyObject* method_entry(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  using Call = typename std::remove_cvref_t<decltype(D)>::CallType;
  using R = decltype(D.run(std::declval<State&>(), std::declval<Call&>()));
  return guarded([&]() -> PyObject* {
    Args a(D.signature);
    if (!a.bind(args, nargs, kwnames)) return nullptr;
    Instance<State>* instance = instance_of<State>(self);
    if (!instance) return nullptr;
    return held(*instance, D.hold, [&](State& state) -> std::optional<R> {
      Call call{};
      if (!a.convert(D.params(), call)) return std::nullopt;
      return D.run(state, call);
    });
  });
}

// The method table entry of method `D` of class `State` (made once).
template <class State, const auto& D>
PyMethodDef method_def() {
  return {D.signature.name, as_cfunction(&method_entry<State, D>), METH_FASTCALL | METH_KEYWORDS,
          text_signature(D.signature, "$self", D.doc)};
}

// The method table entry of the static method `D` (its entry is a module
// function's, which never looks at the absent self).
template <const auto& D>
PyMethodDef static_method_def() {
  return {D.signature.name, as_cfunction(&function_entry<D>),
          METH_FASTCALL | METH_KEYWORDS | METH_STATIC, text_signature(D.signature, nullptr, D.doc)};
}

// A new instance of `type` (the class of `State`) holding `state`; null
// with the exception set.
template <class State>
PyObject* allocate_instance(PyTypeObject* type, State state) {
  static_assert(std::is_nothrow_move_constructible_v<State>);
  auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
  PyObject* self = alloc ? alloc(type, 0) : nullptr;
  if (!self) return PyErr_Occurred() ? nullptr : PyErr_NoMemory();
  auto* instance = reinterpret_cast<Instance<State>*>(self);
  new (&instance->holds) HoldCounter();
  new (&instance->state) State(std::move(state));
  return self;
}

// A new instance of class `State` holding `state`, for methods that hand
// out objects (the only way to an instance of a class without a
// constructor). The class must have been made by `make_class`. Null with
// the exception set.
template <class State>
PyObject* new_instance(State state) {
  PyObject* type = class_object<State>();
  if (!type) {
    raise_fault("an instance of a class whose type object was never made");
    return nullptr;
  }
  return allocate_instance(reinterpret_cast<PyTypeObject*>(type), std::move(state));
}

// `Py_tp_new` of class `State` from its constructor `D`.
template <class State, const auto& D>
PyObject* construct(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  static_assert(std::is_nothrow_move_constructible_v<State>);
  return guarded([&]() -> PyObject* {
    Args a(D.signature);
    typename std::remove_cvref_t<decltype(D)>::CallType call{};
    if (!a.bind_tuple(args, kwargs) || !a.convert(D.params(), call)) return nullptr;
    return allocate_instance(type, D.run(call));
  });
}

// `Py_tp_dealloc` of class `State`.
template <class State>
void destroy(PyObject* self) {
  auto* instance = reinterpret_cast<Instance<State>*>(self);
  instance->state.~State();
  instance->holds.~HoldCounter();
  PyTypeObject* type = Py_TYPE(self);
  auto free = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
  free(self);
  Py_DECREF(type);
}

// The getter of a read-only property: `get(state)` under a shared hold.
template <class State, auto Get>
PyObject* property_entry(PyObject* self, void*) {
  return guarded([&]() -> PyObject* {
    Instance<State>* instance = instance_of<State>(self);
    if (!instance) return nullptr;
    return held(*instance, HoldKind::Shared,
                [](State& state) { return std::optional(Get(state)); });
  });
}

template <class State, auto Get>
constexpr PyGetSetDef property(const char* name, const char* doc = nullptr) {
  return {name, &property_entry<State, Get>, nullptr, doc, nullptr};
}

// `Py_tp_repr`: the text `Get(state)` under a shared hold.
template <class State, auto Get>
PyObject* repr_entry(PyObject* self) {
  return guarded([&]() -> PyObject* {
    Instance<State>* instance = instance_of<State>(self);
    if (!instance) return nullptr;
    return held(*instance, HoldKind::Shared,
                [](State& state) { return std::optional<std::string>(Get(state)); });
  });
}

// `Py_sq_length`: the count `Count(state)` under a shared hold; -1 with the
// exception set.
template <class State, auto Count>
Py_ssize_t length_entry(PyObject* self) {
  std::size_t count = 0;
  PyObject* done = guarded([&]() -> PyObject* {
    Instance<State>* instance = instance_of<State>(self);
    if (!instance) return nullptr;
    Hold hold(instance->holds, HoldKind::Shared);
    if (!hold.ok()) return nullptr;
    count = Count(std::as_const(instance->state));
    return none();
  });
  if (!done) return -1;
  Py_DECREF(done);
  if (count > static_cast<std::size_t>(PY_SSIZE_T_MAX)) {
    PyErr_SetString(PyExc_OverflowError, "length does not fit in Py_ssize_t");
    return -1;
  }
  return static_cast<Py_ssize_t>(count);
}

// `Py_sq_contains` from the membership description `D`: the operand bound
// as its one positional argument, then the test of self, the hold and the
// conversion, as for a method. 1, 0, or -1 with the exception set.
template <class State, const auto& D>
int contains_entry(PyObject* self, PyObject* operand) {
  using Call = typename std::remove_cvref_t<decltype(D)>::CallType;
  static_assert(D.signature.count == 1 && D.signature.required == 1,
                "a membership test takes exactly the operand");
  PyObject* found = guarded([&]() -> PyObject* {
    Args a(D.signature);
    PyObject* const args[] = {operand};
    if (!a.bind(args, 1, nullptr)) return nullptr;
    Instance<State>* instance = instance_of<State>(self);
    if (!instance) return nullptr;
    return held(*instance, D.hold, [&](State& state) -> std::optional<bool> {
      Call call{};
      if (!a.convert(D.params(), call)) return std::nullopt;
      return D.run(state, call);
    });
  });
  if (!found) return -1;
  const int out = found == Py_True ? 1 : 0;
  Py_DECREF(found);
  return out;
}

// What a class's type object is made of; the tables end with a zeroed entry.
// Every member may be left null.
struct ClassParts {
  const char* doc = nullptr;          // the class docstring
  newfunc construct = nullptr;        // null: the class cannot be instantiated
  PyMethodDef* methods = nullptr;     // methods and static methods
  PyGetSetDef* properties = nullptr;  // read-only properties
  reprfunc repr = nullptr;            // `repr_entry`; null: the interpreter's
  lenfunc length = nullptr;           // `length_entry`; null: no len()
  objobjproc contains = nullptr;      // `contains_entry`; null: no `in`
};

// Makes the type object of class `State` on first use (base object, not
// subclassable, immutable, module "builtins"; without a constructor, calling
// the class raises the interpreter's TypeError). Borrowed; null with the
// exception set.
PyObject* make_type(const char* name, int basic_size, destructor dealloc, const ClassParts& parts);

template <class State>
PyObject* make_class(const ClassParts& parts) {
  PyObject*& type = class_object<State>();
  if (!type)
    type = make_type(State::CLASS_NAME, static_cast<int>(sizeof(Instance<State>)), &destroy<State>,
                     parts);
  return type;
}

}  // namespace corvane::py
