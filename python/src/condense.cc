// collapse_code_blocks, compact_text and compact_discussion.
#include "compact.h"
#include "exports.h"

namespace corvane::py {
namespace {

constexpr const char* COLLAPSE_POS[] = {"text", "cache_json"};
constexpr FunctionDesc COLLAPSE{"collapse_code_blocks", nullptr, COLLAPSE_POS, 1, {}};

PyObject* collapse_code_blocks(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                               PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    Args a(COLLAPSE);
    std::string_view text;
    std::optional<std::string_view> cache;
    if (!a.bind(args, nargs, kwnames) || !a.get(0, text) || !a.get(1, cache)) return nullptr;
    const auto out = compact::collapse_code_blocks(text, cache);
    return to_py_tuple({to_py(std::string_view(out.text)), to_py(out.cache)});
  });
}

constexpr const char* COMPACT_TEXT_POS[] = {"text", "limit", "cache_json"};
constexpr FunctionDesc COMPACT_TEXT{"compact_text", nullptr, COMPACT_TEXT_POS, 2, {}};

PyObject* compact_text(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    Args a(COMPACT_TEXT);
    std::string_view text;
    std::uint64_t limit = 0;
    std::optional<std::string_view> cache;
    if (!a.bind(args, nargs, kwnames) || !a.get(0, text) || !a.get(1, limit) || !a.get(2, cache))
      return nullptr;
    const auto out = compact::compact_text(text, limit, cache);
    return to_py_tuple(
        {to_py(std::string_view(out.text)), to_py_bool(out.truncated), to_py(out.cache)});
  });
}

constexpr const char* COMPACT_DISCUSSION_POS[] = {"discussion_json", "cache_json", "budget",
                                                  "item_budget"};
constexpr FunctionDesc COMPACT_DISCUSSION{
    "compact_discussion", nullptr, COMPACT_DISCUSSION_POS, 1, {}};

PyObject* compact_discussion(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                             PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    Args a(COMPACT_DISCUSSION);
    std::string_view discussion;
    std::optional<std::string_view> cache;
    std::optional<std::uint64_t> budget, item_budget;
    if (!a.bind(args, nargs, kwnames) || !a.get(0, discussion) || !a.get(1, cache) ||
        !a.get(2, budget) || !a.get(3, item_budget))
      return nullptr;
    const auto out = compact::compact_discussion(discussion, cache, budget, item_budget);
    if (!out) {
      Ref message(to_py(std::string_view(out.error())));
      if (message) PyErr_SetObject(PyExc_ValueError, message.get());
      return nullptr;
    }
    return to_py_tuple({to_py(std::string_view(out->document)), to_py(out->cache)});
  });
}

}  // namespace

PyMethodDef COLLAPSE_CODE_BLOCKS_DEF = {
    "collapse_code_blocks",
    reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(collapse_code_blocks)),
    METH_FASTCALL | METH_KEYWORDS,
    CORVANE_SIGNATURE("collapse_code_blocks", "($module, text, cache_json=None)")};

PyMethodDef COMPACT_TEXT_DEF = {
    "compact_text", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(compact_text)),
    METH_FASTCALL | METH_KEYWORDS,
    CORVANE_SIGNATURE("compact_text", "($module, text, limit, cache_json=None)")};

PyMethodDef COMPACT_DISCUSSION_DEF = {
    "compact_discussion",
    reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(compact_discussion)),
    METH_FASTCALL | METH_KEYWORDS,
    CORVANE_SIGNATURE(
        "compact_discussion",
        "($module, discussion_json, cache_json=None, budget=None, item_budget=None)")};

}  // namespace corvane::py
