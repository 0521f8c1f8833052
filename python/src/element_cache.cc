// The class ElementCache: one core element cache per object. Readers take
// the shared hold, writers (fetch_issue included) the exclusive one.
#include "exports.h"
#include "github/cache.h"

namespace corvane::py {
namespace {

// Wraps a core element cache as a Python class, with one state record per object. A method's
// arguments are read into a call record, and its run function hands them to the cache, where repo
// and number select the issue and element_id an entry within it. The method descriptions also name
// the hold the call runs under, so the run functions do no locking themselves. element_cache_class
// collects the descriptions into a method table and makes the type from it.
struct ElementCacheState {
  static constexpr const char* CLASS_NAME = "ElementCache";
  cache::ElementCache cache;
};

// run_new hands the state over by value, so moving it is part of making an object. A new member
// whose move constructor may throw stops the build here instead of adding a way for construction
// to fail halfway.
static_assert(std::is_nothrow_move_constructible_v<ElementCacheState>);

// The empty braces default-construct the cache, so a new object starts with a cache of its own and
// takes nothing from earlier instances.
ElementCacheState run_new(NoArgs&) { return {}; }

constexpr auto NEW = constructor(run_new);

struct ElementCall {
  std::string_view repo;
  std::uint64_t number = 0;
  std::string_view element_id;
};

// The result is an owned string, not a view into the cache, so it stays valid if a writer replaces
// the entry afterwards. The optional lets a missing element be an ordinary result rather than an
// error.
std::optional<std::string> run_get(ElementCacheState& s, ElementCall& c) {
  return s.cache.get(c.repo, c.number, c.element_id);
}

// The shared hold is right only while run_get does nothing but read. If the lookup ever changes
// the cache, even to count hits, this must become HoldKind::Exclusive.
constexpr auto GET = method("get", HoldKind::Shared, run_get,
                            {
                                pos<&ElementCall::repo>("repo", TEXT),
                                pos<&ElementCall::number>("number", UNSIGNED),
                                pos<&ElementCall::element_id>("element_id", TEXT),
                            });

struct ElementsCall {
  std::string_view repo;
  std::uint64_t number = 0;
  std::string_view elements_json;
};

PyObject* run_store_elements(ElementCacheState& s, ElementsCall& c) {
  s.cache.store_elements(c.repo, c.number, c.elements_json);
  // A real None object is needed here: a null pointer returned to Python means that an exception
  // is pending.
  return none();
}

// Takes the same record as run_store_elements and differs only in the core call, so a field added
// to ElementsCall has to be listed in both descriptions.
PyObject* run_update_elements(ElementCacheState& s, ElementsCall& c) {
  s.cache.update_elements(c.repo, c.number, c.elements_json);
  return none();
}

constexpr auto STORE_ELEMENTS = method("store_elements", HoldKind::Exclusive, run_store_elements,
                                       {
                                           pos<&ElementsCall::repo>("repo", TEXT),
                                           pos<&ElementsCall::number>("number", UNSIGNED),
                                           pos<&ElementsCall::elements_json>("elements_json", TEXT),
                                       });

constexpr auto UPDATE_ELEMENTS =
    method("update_elements", HoldKind::Exclusive, run_update_elements,
           {
               pos<&ElementsCall::repo>("repo", TEXT),
               pos<&ElementsCall::number>("number", UNSIGNED),
               pos<&ElementsCall::elements_json>("elements_json", TEXT),
           });

struct ItemCall {
  std::string_view repo;
  std::uint64_t number = 0;
};

PyObject* run_available(ElementCacheState& s, ItemCall& c) {
  // Each id becomes a Python string of its own, so the returned list does not point into the cache
  // and can outlive later changes to it.
  return to_py_list(s.cache.available(c.repo, c.number),
                    [](const std::string& id) { return to_py(id); });
}

constexpr auto AVAILABLE = method("available", HoldKind::Shared, run_available,
                                  {
                                      pos<&ItemCall::repo>("repo", TEXT),
                                      pos<&ItemCall::number>("number", UNSIGNED),
                                  });

struct RetrieveCall {
  std::string_view repo;
  std::uint64_t number = 0;
  std::string_view element_id;
  std::optional<std::string_view> lines, grep;
  // The default is written twice, here as the constant and in the RETRIEVE description as the text
  // "3". Change both together, or the documented default and the one in the record drift apart.
  std::uint64_t context = cache::DEFAULT_CONTEXT;
};

// lines and grep are passed on even when empty, which leaves it to the core to decide how they
// combine. There is no error branch: the core's string goes back unchanged.
std::string run_retrieve(ElementCacheState& s, RetrieveCall& c) {
  return s.cache.retrieve(c.repo, c.number, c.element_id, c.lines, c.grep, c.context);
}

constexpr auto RETRIEVE = method("retrieve", HoldKind::Shared, run_retrieve,
                                 {
                                     pos<&RetrieveCall::repo>("repo", TEXT),
                                     pos<&RetrieveCall::number>("number", UNSIGNED),
                                     pos<&RetrieveCall::element_id>("element_id", TEXT),
                                     opt<&RetrieveCall::lines>("lines", OPTIONAL_TEXT, "None"),
                                     opt<&RetrieveCall::grep>("grep", OPTIONAL_TEXT, "None"),
                                     opt<&RetrieveCall::context>("context", UNSIGNED, "3"),
                                 });

struct FetchCall {
  std::string_view repo;
  std::uint64_t number = 0;
  std::optional<std::string_view> element_id, lines, grep;
  std::uint64_t context = cache::DEFAULT_CONTEXT;
  bool refresh = false;
};

// Unlike run_retrieve, this accepts a call without an element_id, so a caller can ask for an issue
// before knowing its element ids.
std::string run_fetch_issue(ElementCacheState& s, FetchCall& c) {
  return s.cache.fetch_issue(c.repo, c.number, c.element_id, c.lines, c.grep, c.context, c.refresh);
}

constexpr auto FETCH_ISSUE =
    method("fetch_issue", HoldKind::Exclusive, run_fetch_issue,
           {
               pos<&FetchCall::repo>("repo", TEXT),
               pos<&FetchCall::number>("number", UNSIGNED),
               kw<&FetchCall::element_id>("element_id", OPTIONAL_TEXT, "None"),
               kw<&FetchCall::lines>("lines", OPTIONAL_TEXT, "None"),
               kw<&FetchCall::grep>("grep", OPTIONAL_TEXT, "None"),
               kw<&FetchCall::context>("context", UNSIGNED, "3"),
               kw<&FetchCall::refresh>("refresh", FLAG, "False"),
           });

struct CompactCall {
  std::string_view repo;
  std::uint64_t number = 0;
  std::string_view discussion_json;
};

PyObject* run_compact_and_store(ElementCacheState& s, CompactCall& c) {
  auto out = s.cache.compact_and_store(c.repo, c.number, c.discussion_json);
  // Test before dereferencing: on failure there is no value in out, and the error text becomes a
  // ValueError instead.
  if (!out) return value_error(out.error());
  return to_py(*out);
}

constexpr auto COMPACT_AND_STORE =
    method("compact_and_store", HoldKind::Exclusive, run_compact_and_store,
           {
               pos<&CompactCall::repo>("repo", TEXT),
               pos<&CompactCall::number>("number", UNSIGNED),
               pos<&CompactCall::discussion_json>("discussion_json", TEXT),
           });

// The entry of compact_and_store, whose docstring adds a sentence after its
// text signature.
PyMethodDef compact_and_store_def() {
  // This is a copy of the table entry, so changing ml_doc below affects the copy placed in
  // METHODS.
  PyMethodDef def = method_def<ElementCacheState, COMPACT_AND_STORE>();
  // PyMethodDef stores only a pointer to its doc text. The string is static so that the pointer
  // stays valid for as long as the type exists; a plain local would leave it dangling on return.
  static const std::string DOC =
      std::string(def.ml_doc) + "Compact a discussion dict and store cache entries.";
  def.ml_doc = DOC.c_str();
  return def;
}

}  // namespace

PyObject* element_cache_class() {
  // Python's method objects keep pointing at these entries, so the table must be static. It is
  // filled once, on the first call, and the all-null entry at the end is what tells Python where
  // the table stops.
  static PyMethodDef METHODS[] = {
      method_def<ElementCacheState, GET>(),
      method_def<ElementCacheState, STORE_ELEMENTS>(),
      method_def<ElementCacheState, UPDATE_ELEMENTS>(),
      method_def<ElementCacheState, AVAILABLE>(),
      method_def<ElementCacheState, RETRIEVE>(),
      method_def<ElementCacheState, FETCH_ISSUE>(),
      compact_and_store_def(),
      {nullptr, nullptr, 0, nullptr},
  };
  // The caller gets a borrowed type: exec_module wraps it with Ref::borrow and must not release a
  // reference it does not own.
  return make_class<ElementCacheState>(
      {class_signature(NEW.signature), &construct<ElementCacheState, NEW>, METHODS, nullptr});
}

}  // namespace corvane::py
