// The binding layer shared by every function and method of `_corvane`:
// function descriptions, argument binding with the interpreter's own rules,
// conversion of each parameter kind, result conversion, the failure boundary
// that keeps C++ exceptions out of the interpreter, instance holds, and the
// text callbacks around caller functions. Everything here runs with the
// interpreter lock held.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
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
// Function descriptions

// What argument binding needs to know of one function or method. All
// pointers refer to static storage.
struct FunctionDesc {
  const char* name;                          // "validate_repo"
  const char* class_name;                    // nullptr for module functions
  std::span<const char* const> positional;   // in order
  std::size_t required;                      // leading positional ones
  std::span<const char* const> keyword_only; // none of them is required
};

// Most parameters any function of the module has.
inline constexpr std::size_t MAX_PARAMS = 24;

// The docstring slot of a PyMethodDef carrying a text signature and no
// documentation: NAME is the function name, SIG its signature in
// parentheses, with $module or $self first.
#define CORVANE_SIGNATURE(NAME, SIG) NAME SIG "\n--\n\n"

// Bound arguments of one call: a borrowed value (or nothing) per parameter,
// positional parameters first, then keyword-only ones, and the conversion
// of each by its kind. Every `get` returns false with the exception set;
// when a parameter is absent it leaves `out` as it is (the default) or, for
// optional kinds, makes it absent.
class Args {
 public:
  explicit Args(const FunctionDesc& desc) : desc_(desc) {}

  // Binds a vectorcall argument vector. False with TypeError set on a
  // wrong count, an unknown or repeated keyword, or a missing parameter.
  bool bind(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
  // The same for a tuple and a dict (type slots such as tp_new).
  bool bind_tuple(PyObject* args, PyObject* kwargs);

  bool present(std::size_t i) const { return values_[i] != nullptr; }
  PyObject* raw(std::size_t i) const { return values_[i]; }

  bool get(std::size_t i, std::string_view& out);                              // text
  bool get(std::size_t i, std::optional<std::string_view>& out);               // optional text
  bool get(std::size_t i, std::uint64_t& out);                                 // unsigned
  bool get(std::size_t i, std::optional<std::uint64_t>& out);                  // optional unsigned
  bool get(std::size_t i, bool& out);                                          // flag
  bool get(std::size_t i, std::vector<std::string>& out);                      // list of texts
  bool get(std::size_t i, std::optional<std::vector<std::string>>& out);       // optional list
  bool get(std::size_t i, std::optional<std::vector<std::uint64_t>>& out);     // optional list of unsigned
  bool get(std::size_t i, std::filesystem::path& out);                         // path
  bool get(std::size_t i, Ref& out);                                           // object, None = absent

 private:
  const char* param_name(std::size_t i) const;
  bool wrap(std::size_t i);  // rewraps a pending TypeError; returns false
  std::string callable() const;
  bool check_missing();

  const FunctionDesc& desc_;
  std::array<PyObject*, MAX_PARAMS> values_{};
};

// ---------------------------------------------------------------------------
// Conversions shared by the kinds (also used directly by class methods)

// Sets the type-mismatch TypeError "'{}' object is not an instance of '{}'".
void type_mismatch(PyObject* value, const char* expected);
// UTF-8 view of a str; false with the exception set otherwise.
bool text_view(PyObject* value, std::string_view& out);

// ---------------------------------------------------------------------------
// Results. Each returns a new reference or nullptr with the exception set.

PyObject* to_py(std::string_view text);
PyObject* to_py(const std::optional<std::string>& text);  // None when absent
PyObject* to_py_bool(bool value);
PyObject* to_py(std::uint64_t value);
PyObject* to_py_path(const std::filesystem::path& path);  // a pathlib.Path
PyObject* none();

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

// ---------------------------------------------------------------------------
// Failure boundary

// The internal-fault exception class (derives from BaseException), made on
// first use. Borrowed.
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

// Takes a shared or an exclusive hold for one method call and releases it
// when destroyed. Check `ok()`: false with RuntimeError set.
class Hold {
 public:
  Hold(HoldCounter& c, bool exclusive);
  ~Hold();
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;
  bool ok() const { return taken_; }

 private:
  HoldCounter& c_;
  bool exclusive_;
  bool taken_ = false;
};

// ---------------------------------------------------------------------------
// Text callbacks

// A transform around `callable` (a new reference is taken; released when
// the last copy of the function is destroyed).
TransformFn make_transform(PyObject* callable);
// An annotate callback around `callable`, the same way.
AnnotateFn make_annotate(PyObject* callable);

}  // namespace corvane::py
