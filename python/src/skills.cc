// The classes Skill and SkillRegistry and the functions render_skill_template
// and write_skill_template: the Python face of the manifest and skills
// registry. A SkillRegistry owns one resolved registry for its whole life; a
// Skill owns a copy of one resolved skill, made each time one is handed out.
// Neither class has a constructor: registries come from from_manifest, skills
// from a registry.
#include "server/skills.h"

#include "exports.h"
#include "server/manifest.h"
#include "server/registry.h"
#include "util/unicode_space.h"

namespace corvane::py {
namespace {

namespace sk = server::skills;

// Holds the skill by value, so a Skill in Python's hands doesn't depend on the registry it came
// from.
struct PySkill {
  static constexpr const char* CLASS_NAME = "Skill";
  sk::Skill skill;
};

// Only run_from_manifest makes one here, by moving a finished registry in; the methods below then
// read from it.
struct PySkillRegistry {
  static constexpr const char* CLASS_NAME = "SkillRegistry";
  sk::ResolvedRegistry registry;
};

// Declared ahead of its definition because new_skill needs the class, while the class needs the
// getters that are defined in between.
PyObject* skill_class();

// ---------------------------------------------------------------------------
// Skill

std::string provenance_text(const sk::Provenance& p) {
  // The switch has no default, so a compiler that warns about unhandled enumerators can point here
  // when a new kind is added.
  switch (p.kind) {
    case sk::Provenance::Kind::project:
      return "project";
    case sk::Provenance::Kind::domain_pack:
      // Only this kind reads pack_dir. A directory displayed as /opt/pack gives
      // "domain_pack:/opt/pack", so a caller can split at the first colon to get the path.
      return "domain_pack:" + sk::display(p.pack_dir);
    case sk::Provenance::Kind::bundled:
      return "bundled";
  }
  // Reached only if kind holds a value outside the three enumerators; the text is then empty.
  return {};
}

// A new Skill holding a copy of `s`; null with the exception set.
PyObject* new_skill(const sk::Skill& s) {
  // The class comes first: if it can't be had, the null goes straight back to the caller and the
  // skill, body included, isn't copied.
  if (!skill_class()) return nullptr;
  return new_instance(PySkill{s});
}

// Builds a new list of str on each call. Used for tool names, node types and skill names alike.
PyObject* texts_to_py(const std::vector<std::string>& items) {
  return to_py_list(items, [](const std::string& t) { return to_py(t); });
}

// Sets `key` of `dict` to `value` (stolen); false with the exception set.
bool set_item(PyObject* dict, const char* key, PyObject* value) {
  // Taking ownership at once means the reference is dropped on every path out.
  // PyDict_SetItemString doesn't steal: the dict takes a reference of its own.
  Ref v(value);
  // A null value means its conversion failed with the exception already set; the short circuit
  // keeps that null away from the dict call. Callers can therefore pass a conversion result in
  // directly without checking it.
  return v && PyDict_SetItemString(dict, key, v.get()) == 0;
}

// The populated predicates, in their fixed order.
PyObject* applies_when_to_py(const sk::AppliesWhen& w) {
  // While the Ref owns the dict, each early return below frees it along with the entries set so
  // far, so a caller gets either the complete dict or null.
  Ref d(PyDict_New());
  if (!d) return nullptr;
  // An unset predicate adds no key, so a block with nothing set gives {} and not None. The test is
  // for presence, not content: a list that is set but empty still gets its key, with [] as the
  // value.
  if (w.graph_has_node_type &&
      !set_item(d.get(), "graph_has_node_type", texts_to_py(*w.graph_has_node_type)))
    return nullptr;
  // The one nested value, for example {"node_type": "Function", "prop_name": "name"}. If building
  // the inner dict fails, set_item sees the null and the outer dict is dropped.
  if (w.graph_has_property &&
      !set_item(d.get(), "graph_has_property",
                to_py_dict({{"node_type", to_py(w.graph_has_property->node_type)},
                            {"prop_name", to_py(w.graph_has_property->prop_name)}})))
    return nullptr;
  if (w.tool_registered && !set_item(d.get(), "tool_registered", to_py(*w.tool_registered)))
    return nullptr;
  if (w.extension_enabled && !set_item(d.get(), "extension_enabled", to_py(*w.extension_enabled)))
    return nullptr;
  // Gives the reference up to the caller; without the release the Ref would free the dict on
  // return.
  return d.release();
}

// These getters are passed as template arguments to the property table in skill_class. The ones
// for text return std::string copies, so a result doesn't point into the Skill.
std::string name_of(const PySkill& s) { return s.skill.frontmatter.name; }
std::string description_of(const PySkill& s) { return s.skill.frontmatter.description; }
std::string body_of(const PySkill& s) { return s.skill.body; }
std::string provenance_of(const PySkill& s) { return provenance_text(s.skill.provenance); }
bool auto_inject_hint_of(const PySkill& s) { return s.skill.frontmatter.auto_inject_hint; }
// Each read gives a new list, so Python code that appends to it changes neither the skill nor the
// next read.
PyObject* references_tools_of(const PySkill& s) {
  return texts_to_py(s.skill.frontmatter.references_tools);
}
PyObject* applies_when_of(const PySkill& s) {
  // Bound by reference to avoid copying the block. An absent block becomes None; a present one
  // becomes a dict, even if that dict is empty.
  const auto& block = s.skill.frontmatter.applies_when;
  return block ? applies_when_to_py(*block) : none();
}

// The size counts bytes, not characters: a body of "é" in UTF-8 shows as 2. A bundled skill named
// lint with a 120-byte body reads Skill(name='lint', provenance='bundled', body_bytes=120).
std::string skill_repr(const PySkill& s) {
  return "Skill(name='" + s.skill.frontmatter.name + "', provenance='" +
         provenance_text(s.skill.provenance) +
         "', body_bytes=" + std::to_string(s.skill.body.size()) + ")";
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

// The keys listed here are the ones applies_when_to_py writes, so a new predicate has to be added
// in both places.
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

PyObject* skill_class() {
  // Static because CPython's descriptors keep pointers into this table and don't copy it; it has
  // to live as long as the class. The all-null entry marks the end and must stay last.
  static PyGetSetDef PROPERTIES[] = {
      property<PySkill, name_of>("name"),
      property<PySkill, description_of>("description"),
      property<PySkill, body_of>("body"),
      property<PySkill, provenance_of>("provenance", PROVENANCE_DOC),
      property<PySkill, auto_inject_hint_of>("auto_inject_hint"),
      property<PySkill, references_tools_of>("references_tools"),
      property<PySkill, applies_when_of>("applies_when", APPLIES_WHEN_DOC),
      {nullptr, nullptr, nullptr, nullptr, nullptr},
  };
  return make_class<PySkill>({
      .doc = SKILL_DOC,
      .properties = PROPERTIES,
      .repr = &repr_entry<PySkill, skill_repr>,
  });
}

// ---------------------------------------------------------------------------
// SkillRegistry

struct FromManifestCall {
  // An owned path, unlike the text arguments in the other call structs, which are views.
  std::filesystem::path manifest_path;
  // This initial value is what applies when the argument is left out. The descriptor below states
  // the same default as "True"; keep the two in step.
  bool include_bundled = true;
};

PyObject* run_from_manifest(FromManifestCall& c) {
  // The result holds either a registry or an error. An error that stops the load becomes a
  // ValueError, while files that were merely skipped show up later through parse_warnings.
  auto reg = sk::Registry::from_manifest(c.manifest_path, c.include_bundled);
  if (!reg) return value_error(reg.error().display());
  // Moves the registry into the new Python object instead of copying its skills; reg must not be
  // read after this.
  return new_instance(PySkillRegistry{std::move(*reg)});
}

constexpr auto FROM_MANIFEST = static_method<PySkillRegistry>(
    "from_manifest", run_from_manifest,
    {
        pos<&FromManifestCall::manifest_path>("manifest_path", PATH),
        kw<&FromManifestCall::include_bundled>("include_bundled", FLAG, "True"),
    },
    "Build a registry from a manifest YAML file.\n"
    "\n"
    "Walks the manifest's `skills:` declaration (auto-detected\n"
    "`<basename>.skills/` project layer, operator-declared paths,\n"
    "optional bundled framework defaults) and returns the resolved\n"
    "set. Pass `include_bundled=False` to skip framework defaults\n"
    "\u2014 useful for tests or when a downstream binary supplies its\n"
    "own bundled layer.");

struct FindSiblingCall {
  std::filesystem::path graph_path;
};

// Only finds the path and builds no registry, so the result still has to be given to
// from_manifest. A missing sibling raises and doesn't return None, unlike a missing name in get.
PyObject* run_find_sibling(FindSiblingCall& c) {
  auto found = server::manifest::find_sibling_manifest(c.graph_path);
  if (!found)
    return value_error("no sibling `<stem>_mcp.yaml` found next to " + sk::display(c.graph_path));
  return to_py_path(*found);
}

constexpr auto FIND_SIBLING = static_method<PySkillRegistry>(
    "find_sibling", run_find_sibling, {pos<&FindSiblingCall::graph_path>("graph_path", PATH)},
    "Resolve a manifest path from a graph/data path the way the\n"
    "`corvane-server` binary does \u2014 given e.g. `/path/foo.vqg`, looks\n"
    "for `/path/foo_mcp.yaml` and returns it if present, or raises\n"
    "`ValueError` if no sibling exists.");

PyObject* run_skill_names(PySkillRegistry& r, NoArgs&) {
  return texts_to_py(r.registry.skill_names());
}

// The registry methods here all ask for a Shared hold; none of their functions assigns to the
// registry, although they receive it by non-const reference.
constexpr auto SKILL_NAMES = method("skill_names", HoldKind::Shared, run_skill_names, {},
                                    "All resolved skill names, sorted alphabetically.");

// Shared by get and the membership test, so both take the name the same way.
struct NameCall {
  std::string_view name;
};

PyObject* run_get(PySkillRegistry& r, NameCall& c) {
  // The local handle keeps the skill alive while new_skill copies it. A null handle means the name
  // is unknown and gives None, not an exception.
  auto skill = r.registry.get(c.name);
  return skill ? new_skill(*skill) : none();
}

constexpr auto GET = method("get", HoldKind::Shared, run_get, {pos<&NameCall::name>("name", TEXT)},
                            "Look up a single skill by name. Returns `None` if no skill\n"
                            "of that name was resolved.");

PyObject* run_skills(PySkillRegistry& r, NoArgs&) {
  // Collects handles, not skills, so each body is copied just once, when its Python object is made
  // below.
  std::vector<std::shared_ptr<const sk::Skill>> found;
  // Walking the names in turn gives the order of skill_names(). A name whose lookup yields null is
  // skipped, which is what lets the lambda below dereference every handle without a check.
  for (const std::string& name : r.registry.skill_names())
    if (auto s = r.registry.get(name)) found.push_back(std::move(s));
  // Each call makes new Skill objects, so two calls give equal content but not the same objects.
  return to_py_list(found, [](const std::shared_ptr<const sk::Skill>& s) { return new_skill(*s); });
}

// Despite the word "Iterate" in the text, the caller gets a complete list, built before the call
// returns.
constexpr auto SKILLS = method("skills", HoldKind::Shared, run_skills, {},
                               "Iterate every resolved skill. Order matches `skill_names()`\n"
                               "(alphabetical) so output is stable.");

PyObject* run_parse_warnings(PySkillRegistry& r, NoArgs&) {
  // Reads the warnings kept by this registry. The path goes out as display text, a str, where
  // find_sibling returns a path object.
  return to_py_list(r.registry.warnings(), [](const sk::ParseWarning& w) {
    return to_py_dict({{"path", to_py(sk::display(w.path))}, {"error", to_py(w.error)}});
  });
}

constexpr auto PARSE_WARNINGS =
    method("parse_warnings", HoldKind::Shared, run_parse_warnings, {},
           "Non-fatal per-file load failures from the most recent\n"
           "`from_manifest` call. Returns a list of `{\"path\": str,\n"
           "\"error\": str}` dicts. Empty in the happy path. Files that\n"
           "fail to parse (YAML errors, missing required frontmatter,\n"
           "size-limit violations) are silently skipped at load time\n"
           "rather than failing the whole registry \u2014 this getter is the\n"
           "durable channel for operators to render those warnings in\n"
           "their boot summary instead of having to enable tracing.");

// Backs `"lint" in registry`. It uses the same lookup as get, so the two agree on which names
// exist, but makes no Skill.
bool run_contains(PySkillRegistry& r, NameCall& c) { return r.registry.get(c.name) != nullptr; }

constexpr auto CONTAINS = membership(run_contains, {pos<&NameCall::name>("name", TEXT)});

// Backs len(registry). As the class sets a length and no truth test of its own, an empty registry
// counts as false in Python: use `is None`, not truthiness, to ask whether there is one.
std::size_t registry_size(const PySkillRegistry& r) { return r.registry.size(); }

std::string registry_repr(const PySkillRegistry& r) {
  return "SkillRegistry(skills=" + std::to_string(r.registry.size()) + ")";
}

constexpr const char REGISTRY_DOC[] =
    "The resolved skill set: the output of three-layer composition (project \u2192 domain pack "
    "\u2192 bundled).\n"
    "Build it with `SkillRegistry.from_manifest` for the common path; programs with more bespoke "
    "layering\n"
    "drive the core `Registry` builder through binding code of their own.";

PyObject* registry_class() {
  // Static for the same reason as the property table of Skill, and ended by its null entry.
  // CONTAINS isn't listed because Python reaches it through the contains slot below, not by a
  // method name.
  static PyMethodDef METHODS[] = {
      static_method_def<FROM_MANIFEST>(),
      static_method_def<FIND_SIBLING>(),
      method_def<PySkillRegistry, SKILL_NAMES>(),
      method_def<PySkillRegistry, GET>(),
      method_def<PySkillRegistry, SKILLS>(),
      method_def<PySkillRegistry, PARSE_WARNINGS>(),
      {nullptr, nullptr, 0, nullptr},
  };
  return make_class<PySkillRegistry>({
      .doc = REGISTRY_DOC,
      .methods = METHODS,
      .repr = &repr_entry<PySkillRegistry, registry_repr>,
      .length = &length_entry<PySkillRegistry, registry_size>,
      .contains = &contains_entry<PySkillRegistry, CONTAINS>,
  });
}

// ---------------------------------------------------------------------------
// Module functions

struct RenderCall {
  std::string_view name;
  std::string_view description;
};

// Passes both texts on as given; the blank checks of run_write don't apply here.
std::string run_render(RenderCall& c) { return sk::render_skill_template(c.name, c.description); }

constexpr auto RENDER_SKILL_TEMPLATE =
    function("render_skill_template", run_render,
             {
                 pos<&RenderCall::name>("name", TEXT),
                 pos<&RenderCall::description>("description", TEXT),
             },
             "Render a starter SKILL.md body as a string with the supplied\n"
             "`name` and `description` filled into the frontmatter. The rest\n"
             "of the optional extension fields are emitted as YAML comments.\n"
             "\n"
             "Use `write_skill_template` for the on-disk version.");

struct WriteCall {
  std::filesystem::path dest;
  std::string_view name;
  std::string_view description;
};

PyObject* run_write(WriteCall& c) {
  // Checked here, before the core is reached, so a blank argument writes
  // nothing; the core gets the arguments untrimmed.
  if (util::trim_white_space(c.name).empty()) return value_error("skill name must not be empty");
  // Text made only of white space counts as blank too. The name is tested first, so a call with
  // both blank reports the name.
  if (util::trim_white_space(c.description).empty())
    return value_error(
        "description must not be empty \u2014 it's the agent's only signal for triggering");
  // Catches only a path with no text at all; "." passes. The message starts like the one for a
  // failed write below, so callers see one form for both.
  if (c.dest.empty()) return value_error("template write failed: destination must not be empty");
  auto written = sk::write_skill_template(c.dest, c.name, c.description);
  // Every failure of the core's write surfaces as ValueError, not OSError; that includes the
  // refusal to overwrite an existing file.
  if (!written) return value_error("template write failed: " + written.error().display());
  // Returns the path the core reports, which can differ from dest: with the existing directory
  // "skills" and the name "lint" it is skills/lint.md.
  return to_py_path(*written);
}

constexpr auto WRITE_SKILL_TEMPLATE =
    function("write_skill_template", run_write,
             {
                 pos<&WriteCall::dest>("dest", PATH),
                 pos<&WriteCall::name>("name", TEXT),
                 pos<&WriteCall::description>("description", TEXT),
             },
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
             "triggering, and a blank one undertriggers the skill silently.");

}  // namespace

// Everything above sits in an unnamed namespace, so these four functions are the only way in from
// other source files.
PyObject* make_skill_type() { return skill_class(); }
PyObject* make_skill_registry_type() { return registry_class(); }
PyMethodDef* render_skill_template_def() { return function_def<RENDER_SKILL_TEMPLATE>(); }
PyMethodDef* write_skill_template_def() { return function_def<WRITE_SKILL_TEMPLATE>(); }

}  // namespace corvane::py
