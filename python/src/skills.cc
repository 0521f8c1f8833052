// The classes Skill and SkillRegistry and the functions render_skill_template
// and write_skill_template: the Python face of the manifest and skills
// registry. A SkillRegistry owns one resolved registry for its whole life; a
// Skill owns a copy of one resolved skill, made each time one is handed out.
#include "server/skills.h"

#include <memory>

#include "exports.h"
#include "server/manifest.h"
#include "server/registry.h"
#include "util/unicode_space.h"

namespace corvane::py {
namespace {

namespace sk = server::skills;

// Raises ValueError with `message` as its only argument.
PyObject* value_error(std::string_view message) {
  Ref text(
      PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace"));
  if (text) PyErr_SetObject(PyExc_ValueError, text.get());
  return nullptr;
}

// Instances of a heap type made by PyType_FromSpec hold their C++ state
// behind one owning pointer, created with the object and deleted with it.
template <class T>
struct Instance {
  PyObject_HEAD HoldCounter hold;
  T* value;
};

template <class T>
void dealloc(PyObject* self) {
  PyTypeObject* tp = Py_TYPE(self);
  delete reinterpret_cast<Instance<T>*>(self)->value;
  reinterpret_cast<Instance<T>*>(self)->hold.~HoldCounter();
  auto free_fn = reinterpret_cast<freefunc>(PyType_GetSlot(tp, Py_tp_free));
  free_fn(self);
  Py_DECREF(tp);
}

// A new instance of `tp` owning `value`; null with the exception set.
template <class T>
PyObject* make_instance(PyTypeObject* tp, std::unique_ptr<T> value) {
  auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(tp, Py_tp_alloc));
  PyObject* self = alloc(tp, 0);
  if (!self) return nullptr;
  auto* inst = reinterpret_cast<Instance<T>*>(self);
  new (&inst->hold) HoldCounter();
  inst->value = value.release();
  return self;
}

PyTypeObject* skill_type();
PyTypeObject* registry_type();

// Checks `self` and takes a shared hold; `run(value)` returns a new
// reference or null.
template <class T, class F>
PyObject* with_shared(PyObject* self, PyTypeObject* tp, const char* class_name, F&& run) {
  return guarded([&]() -> PyObject* {
    if (!tp) return nullptr;
    if (!PyObject_TypeCheck(self, tp)) {
      type_mismatch(self, class_name);
      return nullptr;
    }
    auto* inst = reinterpret_cast<Instance<T>*>(self);
    Hold hold(inst->hold, false);
    if (!hold.ok()) return nullptr;
    return run(*inst->value);
  });
}

// ---------------------------------------------------------------------------
// Skill

std::string provenance_text(const sk::Provenance& p) {
  switch (p.kind) {
    case sk::Provenance::Kind::project:
      return "project";
    case sk::Provenance::Kind::domain_pack:
      return "domain_pack:" + sk::display(p.pack_dir);
    case sk::Provenance::Kind::bundled:
      return "bundled";
  }
  return {};
}

PyObject* new_skill(const sk::Skill& s) {
  PyTypeObject* tp = skill_type();
  if (!tp) return nullptr;
  return make_instance(tp, std::make_unique<sk::Skill>(s));
}

PyObject* texts_to_py(const std::vector<std::string>& items) {
  return to_py_list(items, [](const std::string& t) { return to_py(std::string_view(t)); });
}

// Sets `key` of `dict` to `value` (stolen); false with the exception set.
bool set_item(PyObject* dict, const char* key, PyObject* value) {
  Ref v(value);
  return v && PyDict_SetItemString(dict, key, v.get()) == 0;
}

PyObject* applies_when_to_py(const sk::AppliesWhen& w) {
  Ref d(PyDict_New());
  if (!d) return nullptr;
  if (w.graph_has_node_type &&
      !set_item(d.get(), "graph_has_node_type", texts_to_py(*w.graph_has_node_type)))
    return nullptr;
  if (w.graph_has_property &&
      !set_item(
          d.get(), "graph_has_property",
          to_py_dict({{"node_type", to_py(std::string_view(w.graph_has_property->node_type))},
                      {"prop_name", to_py(std::string_view(w.graph_has_property->prop_name))}})))
    return nullptr;
  if (w.tool_registered &&
      !set_item(d.get(), "tool_registered", to_py(std::string_view(*w.tool_registered))))
    return nullptr;
  if (w.extension_enabled &&
      !set_item(d.get(), "extension_enabled", to_py(std::string_view(*w.extension_enabled))))
    return nullptr;
  return d.release();
}

template <class F>
PyObject* skill_getter(PyObject* self, F&& f) {
  return with_shared<sk::Skill>(self, skill_type(), "Skill", std::forward<F>(f));
}

PyObject* skill_name(PyObject* self, void*) {
  return skill_getter(
      self, [](const sk::Skill& s) { return to_py(std::string_view(s.frontmatter.name)); });
}
PyObject* skill_description(PyObject* self, void*) {
  return skill_getter(
      self, [](const sk::Skill& s) { return to_py(std::string_view(s.frontmatter.description)); });
}
PyObject* skill_body(PyObject* self, void*) {
  return skill_getter(self, [](const sk::Skill& s) { return to_py(std::string_view(s.body)); });
}
PyObject* skill_provenance(PyObject* self, void*) {
  return skill_getter(self, [](const sk::Skill& s) {
    return to_py(std::string_view(provenance_text(s.provenance)));
  });
}
PyObject* skill_auto_inject_hint(PyObject* self, void*) {
  return skill_getter(
      self, [](const sk::Skill& s) { return to_py_bool(s.frontmatter.auto_inject_hint); });
}
PyObject* skill_references_tools(PyObject* self, void*) {
  return skill_getter(
      self, [](const sk::Skill& s) { return texts_to_py(s.frontmatter.references_tools); });
}
PyObject* skill_applies_when(PyObject* self, void*) {
  return skill_getter(self, [](const sk::Skill& s) -> PyObject* {
    if (!s.frontmatter.applies_when) return none();
    return applies_when_to_py(*s.frontmatter.applies_when);
  });
}
PyObject* skill_repr(PyObject* self) {
  return skill_getter(self, [](const sk::Skill& s) {
    const std::string text = "Skill(name='" + s.frontmatter.name + "', provenance='" +
                             provenance_text(s.provenance) +
                             "', body_bytes=" + std::to_string(s.body.size()) + ")";
    return to_py(std::string_view(text));
  });
}

constexpr const char SKILL_DOC[] =
    "A single resolved skill \u2014 frontmatter metadata plus the markdown body.\n"
    "Python consumers (FastMCP authors) read these off a [`SkillRegistry`]\n"
    "and register them as prompts on whatever server they're hosting.";

constexpr const char PROVENANCE_DOC[] =
    "Where the skill came from \u2014 one of:\n"
    "- `\"project\"` \u2014 auto-detected `<basename>.skills/` adjacent to the manifest.\n"
    "- `\"domain_pack:<path>\"` \u2014 operator-declared path from the manifest's `skills:` list.\n"
    "- `\"bundled\"` \u2014 compile-time bundled (framework or downstream binary).";

constexpr const char APPLIES_WHEN_DOC[] =
    "The `applies_when:` predicate block as a dict, or `None` when\n"
    "the skill has no predicates (always active). Keys present\n"
    "match the populated frontmatter fields:\n"
    "\n"
    "- `graph_has_node_type`: list[str]\n"
    "- `graph_has_property`: dict with `node_type` and `prop_name`\n"
    "- `tool_registered`: str\n"
    "- `extension_enabled`: str\n"
    "\n"
    "Predicate semantics are AND across populated keys. Python\n"
    "callers wanting to pre-filter a registry before\n"
    "`register_skills_as_prompts` can inspect this dict and skip\n"
    "skills whose predicates don't match their runtime state.";

PyGetSetDef SKILL_GETSET[] = {
    {"name", skill_name, nullptr, nullptr, nullptr},
    {"description", skill_description, nullptr, nullptr, nullptr},
    {"body", skill_body, nullptr, nullptr, nullptr},
    {"provenance", skill_provenance, nullptr, PROVENANCE_DOC, nullptr},
    {"auto_inject_hint", skill_auto_inject_hint, nullptr, nullptr, nullptr},
    {"references_tools", skill_references_tools, nullptr, nullptr, nullptr},
    {"applies_when", skill_applies_when, nullptr, APPLIES_WHEN_DOC, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot SKILL_SLOTS[] = {
    {Py_tp_doc, const_cast<char*>(SKILL_DOC)},
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc<sk::Skill>)},
    {Py_tp_getset, SKILL_GETSET},
    {Py_tp_repr, reinterpret_cast<void*>(skill_repr)},
    {0, nullptr},
};

constexpr unsigned TYPE_FLAGS =
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION | Py_TPFLAGS_IMMUTABLETYPE;

// "builtins." makes __module__ read "builtins", as for the interpreter's own types.
PyType_Spec SKILL_SPEC = {"builtins.Skill", sizeof(Instance<sk::Skill>), 0, TYPE_FLAGS,
                          SKILL_SLOTS};

// ---------------------------------------------------------------------------
// SkillRegistry

using Resolved = sk::ResolvedRegistry;

template <class F>
PyObject* registry_call(PyObject* self, F&& f) {
  return with_shared<Resolved>(self, registry_type(), "SkillRegistry", std::forward<F>(f));
}

constexpr const char* FROM_MANIFEST_POS[] = {"manifest_path"};
constexpr const char* FROM_MANIFEST_KW[] = {"include_bundled"};
constexpr FunctionDesc FROM_MANIFEST{"from_manifest", "SkillRegistry", FROM_MANIFEST_POS, 1,
                                     FROM_MANIFEST_KW};

PyObject* from_manifest(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    Args a(FROM_MANIFEST);
    std::filesystem::path manifest_path;
    bool include_bundled = true;
    if (!a.bind(args, nargs, kwnames) || !a.get(0, manifest_path) || !a.get(1, include_bundled))
      return nullptr;
    auto reg = sk::Registry::from_manifest(manifest_path, include_bundled);
    if (!reg) return value_error(reg.error().display());
    PyTypeObject* tp = registry_type();
    if (!tp) return nullptr;
    return make_instance(tp, std::make_unique<Resolved>(std::move(*reg)));
  });
}

constexpr const char* FIND_SIBLING_POS[] = {"graph_path"};
constexpr FunctionDesc FIND_SIBLING{"find_sibling", "SkillRegistry", FIND_SIBLING_POS, 1, {}};

PyObject* find_sibling(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    Args a(FIND_SIBLING);
    std::filesystem::path graph_path;
    if (!a.bind(args, nargs, kwnames) || !a.get(0, graph_path)) return nullptr;
    auto found = server::manifest::find_sibling_manifest(graph_path);
    if (!found)
      return value_error("no sibling `<stem>_mcp.yaml` found next to " + sk::display(graph_path));
    return to_py_path(*found);
  });
}

PyObject* skill_names(PyObject* self, PyObject*) {
  return registry_call(self, [](const Resolved& r) { return texts_to_py(r.skill_names()); });
}

constexpr const char* GET_POS[] = {"name"};
constexpr FunctionDesc GET{"get", "SkillRegistry", GET_POS, 1, {}};

PyObject* registry_get(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return registry_call(self, [&](const Resolved& r) -> PyObject* {
    Args a(GET);
    std::string_view name;
    if (!a.bind(args, nargs, kwnames) || !a.get(0, name)) return nullptr;
    auto skill = r.get(name);
    if (!skill) return none();
    return new_skill(*skill);
  });
}

PyObject* registry_skills(PyObject* self, PyObject*) {
  return registry_call(self, [](const Resolved& r) -> PyObject* {
    std::vector<std::shared_ptr<const sk::Skill>> found;
    for (const std::string& name : r.skill_names())
      if (auto s = r.get(name)) found.push_back(std::move(s));
    return to_py_list(found,
                      [](const std::shared_ptr<const sk::Skill>& s) { return new_skill(*s); });
  });
}

PyObject* parse_warnings(PyObject* self, PyObject*) {
  return registry_call(self, [](const Resolved& r) {
    return to_py_list(r.warnings(), [](const sk::ParseWarning& w) {
      return to_py_dict({{"path", to_py(std::string_view(sk::display(w.path)))},
                         {"error", to_py(std::string_view(w.error))}});
    });
  });
}

Py_ssize_t registry_len(PyObject* self) {
  PyObject* n =
      registry_call(self, [](const Resolved& r) { return to_py(std::uint64_t{r.size()}); });
  if (!n) return -1;
  const Py_ssize_t out = PyLong_AsSsize_t(n);
  Py_DECREF(n);
  return out;
}

constexpr const char* CONTAINS_POS[] = {"name"};
constexpr FunctionDesc CONTAINS{"__contains__", "SkillRegistry", CONTAINS_POS, 1, {}};

int registry_contains(PyObject* self, PyObject* arg) {
  PyObject* found = registry_call(self, [&](const Resolved& r) -> PyObject* {
    Args a(CONTAINS);
    PyObject* argv[] = {arg};
    std::string_view name;
    if (!a.bind(argv, 1, nullptr) || !a.get(0, name)) return nullptr;
    return to_py_bool(r.get(name) != nullptr);
  });
  if (!found) return -1;
  const int out = found == Py_True ? 1 : 0;
  Py_DECREF(found);
  return out;
}

PyObject* registry_repr(PyObject* self) {
  return registry_call(self, [](const Resolved& r) {
    const std::string text = "SkillRegistry(skills=" + std::to_string(r.size()) + ")";
    return to_py(std::string_view(text));
  });
}

constexpr const char REGISTRY_DOC[] =
    "The resolved skill set: the output of three-layer composition (project \u2192 domain pack "
    "\u2192 bundled).\n"
    "Build it with `SkillRegistry.from_manifest` for the common path; programs with more bespoke "
    "layering\n"
    "drive the core `Registry` builder through binding code of their own.";

constexpr const char FROM_MANIFEST_DOC[] =
    CORVANE_SIGNATURE("from_manifest", "(manifest_path, *, include_bundled=True)")
    "Build a registry from a manifest YAML file.\n"
    "\n"
    "Walks the manifest's `skills:` declaration (auto-detected\n"
    "`<basename>.skills/` project layer, operator-declared paths,\n"
    "optional bundled framework defaults) and returns the resolved\n"
    "set. Pass `include_bundled=False` to skip framework defaults\n"
    "\u2014 useful for tests or when a downstream binary supplies its\n"
    "own bundled layer.";

constexpr const char FIND_SIBLING_DOC[] =
    CORVANE_SIGNATURE("find_sibling", "(graph_path)")
    "Resolve a manifest path from a graph/data path the way the\n"
    "`corvane-server` binary does \u2014 given e.g. `/path/foo.vqg`, looks\n"
    "for `/path/foo_mcp.yaml` and returns it if present, or raises\n"
    "`ValueError` if no sibling exists.";

constexpr const char SKILL_NAMES_DOC[] =
    CORVANE_SIGNATURE("skill_names", "($self)") "All resolved skill names, sorted alphabetically.";

constexpr const char GET_DOC[] =
    CORVANE_SIGNATURE("get", "($self, name)")
    "Look up a single skill by name. Returns `None` if no skill\n"
    "of that name was resolved.";

constexpr const char SKILLS_DOC[] =
    CORVANE_SIGNATURE("skills", "($self)")
    "Iterate every resolved skill. Order matches `skill_names()`\n"
    "(alphabetical) so output is stable.";

constexpr const char PARSE_WARNINGS_DOC[] =
    CORVANE_SIGNATURE("parse_warnings", "($self)")
    "Non-fatal per-file load failures from the most recent\n"
    "`from_manifest` call. Returns a list of `{\"path\": str,\n"
    "\"error\": str}` dicts. Empty in the happy path. Files that\n"
    "fail to parse (YAML errors, missing required frontmatter,\n"
    "size-limit violations) are silently skipped at load time\n"
    "rather than failing the whole registry \u2014 this getter is the\n"
    "durable channel for operators to render those warnings in\n"
    "their boot summary instead of having to enable tracing.";

template <class F>
PyCFunction cfunc(F f) {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(f));
}

PyMethodDef REGISTRY_METHODS[] = {
    {"from_manifest", cfunc(from_manifest), METH_FASTCALL | METH_KEYWORDS | METH_STATIC,
     FROM_MANIFEST_DOC},
    {"find_sibling", cfunc(find_sibling), METH_FASTCALL | METH_KEYWORDS | METH_STATIC,
     FIND_SIBLING_DOC},
    {"skill_names", cfunc(skill_names), METH_NOARGS, SKILL_NAMES_DOC},
    {"get", cfunc(registry_get), METH_FASTCALL | METH_KEYWORDS, GET_DOC},
    {"skills", cfunc(registry_skills), METH_NOARGS, SKILLS_DOC},
    {"parse_warnings", cfunc(parse_warnings), METH_NOARGS, PARSE_WARNINGS_DOC},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot REGISTRY_SLOTS[] = {
    {Py_tp_doc, const_cast<char*>(REGISTRY_DOC)},
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc<Resolved>)},
    {Py_tp_methods, REGISTRY_METHODS},
    {Py_tp_repr, reinterpret_cast<void*>(registry_repr)},
    {Py_sq_length, reinterpret_cast<void*>(registry_len)},
    {Py_sq_contains, reinterpret_cast<void*>(registry_contains)},
    {0, nullptr},
};

PyType_Spec REGISTRY_SPEC = {"builtins.SkillRegistry", sizeof(Instance<Resolved>), 0, TYPE_FLAGS,
                             REGISTRY_SLOTS};

PyTypeObject* skill_type() {
  static PyObject* type = nullptr;  // made once, kept for the process
  if (!type) type = PyType_FromSpec(&SKILL_SPEC);
  return reinterpret_cast<PyTypeObject*>(type);
}
PyTypeObject* registry_type() {
  static PyObject* type = nullptr;
  if (!type) type = PyType_FromSpec(&REGISTRY_SPEC);
  return reinterpret_cast<PyTypeObject*>(type);
}

// ---------------------------------------------------------------------------
// Module functions

constexpr const char* RENDER_POS[] = {"name", "description"};
constexpr FunctionDesc RENDER{"render_skill_template", nullptr, RENDER_POS, 2, {}};

PyObject* render_skill_template(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                                PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    Args a(RENDER);
    std::string_view name, description;
    if (!a.bind(args, nargs, kwnames) || !a.get(0, name) || !a.get(1, description)) return nullptr;
    return to_py(std::string_view(sk::render_skill_template(name, description)));
  });
}

constexpr const char* WRITE_POS[] = {"dest", "name", "description"};
constexpr FunctionDesc WRITE{"write_skill_template", nullptr, WRITE_POS, 3, {}};

PyObject* write_skill_template(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                               PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    Args a(WRITE);
    std::filesystem::path dest;
    std::string_view name, description;
    if (!a.bind(args, nargs, kwnames) || !a.get(0, dest) || !a.get(1, name) ||
        !a.get(2, description))
      return nullptr;
    if (util::trim_white_space(name).empty()) return value_error("skill name must not be empty");
    if (util::trim_white_space(description).empty())
      return value_error(
          "description must not be empty \u2014 it's the agent's only signal for triggering");
    auto written = sk::write_skill_template(dest, name, description);
    if (!written) return value_error("template write failed: " + written.error().display());
    return to_py_path(*written);
  });
}

}  // namespace

PyObject* make_skill_type() { return reinterpret_cast<PyObject*>(skill_type()); }
PyObject* make_skill_registry_type() { return reinterpret_cast<PyObject*>(registry_type()); }

PyMethodDef RENDER_SKILL_TEMPLATE_DEF = {
    "render_skill_template", cfunc(render_skill_template), METH_FASTCALL | METH_KEYWORDS,
    CORVANE_SIGNATURE("render_skill_template", "($module, name, description)")
    "Render a starter SKILL.md body as a string with the supplied\n"
    "`name` and `description` filled into the frontmatter. The rest\n"
    "of the optional extension fields are emitted as YAML comments.\n"
    "\n"
    "Use `write_skill_template` for the on-disk version."};

PyMethodDef WRITE_SKILL_TEMPLATE_DEF = {
    "write_skill_template", cfunc(write_skill_template), METH_FASTCALL | METH_KEYWORDS,
    CORVANE_SIGNATURE("write_skill_template", "($module, dest, name, description)")
    "Scaffold a starter SKILL.md at `dest` and return the resolved\n"
    "path written.\n"
    "\n"
    "`dest` can be an existing directory (file lands at\n"
    "`dest/<name>.md`), an explicit `.md` path (used verbatim), or a\n"
    "not-yet-existing directory (created along with parents). Refuses\n"
    "to overwrite \u2014 pre-existing files raise `ValueError`.\n"
    "\n"
    "Both `name` and `description` are required. Empty values raise\n"
    "`ValueError` \u2014 the description is the agent's only signal for\n"
    "triggering, and a blank one undertriggers the skill silently."};

}  // namespace corvane::py
