/*
 * Turns a YAML manifest into a checked `Manifest`, or into a `ManifestError` for the first rule it
 * breaks. `load` reads a size-capped file, parses it, publishes the document for the current
 * thread and passes the top mapping to `Loader::run`, which checks the key names and then one
 * section after another. Type questions about nodes go through `kind_of`, which either looks
 * through custom tags or lets them fail the test. Free-form mappings are turned into JSON text by
 * `Converter`, within limits on nodes and depth. The identifier test, the pattern check and the
 * sibling lookup need no YAML document and can be called alone.
 */
#include "server/manifest.h"

#include <sys/stat.h>
#include <yaml-cpp/yaml.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>

#include "server/read_text.h"
#include "server/yaml_read.h"
#include "server/yaml_text.h"
#include "util/ascii.h"
#include "util/json.h"
#include "util/numbers.h"
#include "util/unicode_space.h"
#include "util/utf8.h"
#include "walk/glob.h"

namespace corvane::server::manifest {
namespace {

using Json = nlohmann::json;
using Names = std::span<const std::string_view>;

// Manifests are a few kilobytes. yaml-cpp spends a few hundred bytes on
// every node it builds (a flow list of 1 MiB peaks near 260 MB), so the cap
// keeps a stray large file from being handed to the YAML reader at all.
constexpr std::size_t MANIFEST_CAP = std::size_t{1} << 20;
// Bounds of the YAML-to-JSON conversion: aliases let a small document
// describe an exponentially large (or cyclic) value.
constexpr std::size_t JSON_NODE_BUDGET = 100'000;
// The outermost value has depth 0 and the test is `>`, so depth 256 is still accepted and 257
// fails. This also bounds the recursion of `run`: a list that contains only itself through an
// alias stops here, long before the node budget is used up.
constexpr int JSON_DEPTH_LIMIT = 256;

// For messages only: bytes that are not UTF-8 are replaced, so the result may no longer name the
// file.
std::string display(const std::filesystem::path& p) { return util::lossy_utf8(p.native()); }

// ---------------------------------------------------------------------------
// Typed view of a YAML node under the core schema

// The document being read on this thread. yaml-cpp keeps an explicit tag in
// place of the plain/quoted mark, so `!t "true"` is only told from `!t true`
// by looking at the source.
thread_local const yaml_read::Document* DOCUMENT = nullptr;

// Publishes a document for the current thread as long as the object lives. `tagged_non_plain`
// dereferences the pointer without a null test, so a scope must be open whenever a node with a
// custom tag may be judged. The previous pointer comes back on destruction, also when an exception
// leaves the block, so a nested load does not disturb the outer one.
class DocumentScope {
 public:
  // `saved_` is initialised before the body overwrites `DOCUMENT`. Only the address is kept, so
  // `doc` must outlive the scope.
  explicit DocumentScope(const yaml_read::Document& doc) : saved_(DOCUMENT) { DOCUMENT = &doc; }
  ~DocumentScope() { DOCUMENT = saved_; }
  DocumentScope(const DocumentScope&) = delete;
  DocumentScope& operator=(const DocumentScope&) = delete;

 private:
  // Null for the outermost scope on a thread.
  const yaml_read::Document* saved_;
};

// True for a scalar under a custom tag that is written quoted or as a block.
bool tagged_non_plain(const YAML::Node& n) {
  // A node whose position is not known counts as plain, and its text then decides the kind.
  const std::optional<std::size_t> at = DOCUMENT->offset(n);
  return at && yaml_text::written_non_plain(DOCUMENT->text(), *at);
}

// What a node is to the validator. `null` also covers nodes with no value at all, and `tagged`
// only arises when the caller does not look through custom tags.
enum class Kind { null, boolean, integer, floating, string, seq, map, tagged };

// Decides a scalar's kind; the order of the tests matters. yaml-cpp gives quoted scalars the tag
// `!`, so `"true"` is a string before its text is looked at, while a bare `true` resolves to a
// boolean. Under a custom tag that mark is lost, so the source is consulted: `!t "true"` is a
// string and `!t true` a boolean. In the remaining cases the text alone decides.
Kind scalar_kind(const YAML::Node& n) {
  const std::string& tag = n.Tag();
  if (tag == "!" || tag == "tag:yaml.org,2002:str") return Kind::string;
  if (!yaml_text::is_standard_tag(tag) && tagged_non_plain(n)) return Kind::string;
  switch (yaml_text::resolve_plain(n.Scalar())) {
    case yaml_text::Plain::null:
      return Kind::null;
    case yaml_text::Plain::boolean:
      return Kind::boolean;
    case yaml_text::Plain::integer:
      return Kind::integer;
    case yaml_text::Plain::floating:
      return Kind::floating;
    case yaml_text::Plain::string:
      return Kind::string;
  }
  // The switch has no default, so a compiler can warn when a new kind of plain scalar is not
  // handled; this return only serves values outside the enumeration.
  return Kind::string;
}

// The kind of `n`; with `look_through` a custom tag is ignored and the value
// under it is judged, otherwise a custom tag makes the value `tagged`.
Kind kind_of(const YAML::Node& n, bool look_through) {
  // Tested before the node type, so a custom tag on a list or mapping also gives `tagged`.
  if (!look_through && !yaml_text::is_standard_tag(n.Tag())) return Kind::tagged;
  switch (n.Type()) {
    case YAML::NodeType::Sequence:
      return Kind::seq;
    case YAML::NodeType::Map:
      return Kind::map;
    case YAML::NodeType::Scalar:
      return scalar_kind(n);
    default:
      // Null and undefined nodes end up here, so `key:` with nothing behind it is a null value.
      return Kind::null;
  }
}

// The choice is made per field and is visible to users: `allow_embedder: !x true` under `trust` is
// accepted because it is read with LOOK, while `watch: !x true` under `workspace` is read with
// STRICT and fails as not being a bool.
constexpr bool LOOK = true;     // tags looked through
constexpr bool STRICT = false;  // a tag fails the type test

bool is_null(const YAML::Node& n, bool look) { return kind_of(n, look) == Kind::null; }
// Null means "not a string", which includes unquoted numbers and booleans such as `123`. The
// pointer refers to text owned by the YAML tree, so it must not be used after the tree is gone.
const std::string* as_string(const YAML::Node& n, bool look) {
  return kind_of(n, look) == Kind::string ? &n.Scalar() : nullptr;
}
// An empty result means "not a boolean" and differs from a contained `false`, so callers test for
// a value before they read it.
std::optional<bool> as_bool(const YAML::Node& n, bool look) {
  if (kind_of(n, look) != Kind::boolean) return std::nullopt;
  return yaml_text::plain_bool(n.Scalar());
}
bool non_empty_string(const YAML::Node& n, bool look) {
  const std::string* s = as_string(n, look);
  return s && !s->empty();
}
bool identifier_string(const YAML::Node& n, bool look) {
  const std::string* s = as_string(n, look);
  return s && valid_identifier(*s);
}

// The value of the first key that is the string `key` (tags looked through).
std::optional<YAML::Node> find(const YAML::Node& map, std::string_view key) {
  // A key takes part only if it is judged a string, so an unquoted `1` or `true` used as a key is
  // passed over.
  for (auto it = map.begin(); it != map.end(); ++it) {
    const std::string* k = as_string(it->first, LOOK);
    if (k && *k == key) return it->second;
  }
  // Empty means the key is missing. A key with a null value is still found, and each caller
  // decides what that means: `embedder:` left blank counts as absent, whereas `trust:` left blank
  // is an error.
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// YAML to JSON

struct Converter {
  // Nodes still allowed. The count runs down over the whole recursion, and an aliased node is
  // charged each time it is reached, which is what stops a small document from expanding without
  // end.
  std::size_t budget = JSON_NODE_BUDGET;

  // Converts depth first and returns the first error unchanged through the levels above. Each
  // value costs one node and keys cost nothing: `{a: [1, 2]}` uses four, for the mapping, the list
  // and the two numbers.
  std::expected<Json, std::string> run(const YAML::Node& n, int depth) {
    // Checked before the decrement, so exactly 100,000 nodes pass and the unsigned counter cannot
    // wrap around.
    if (budget == 0)
      return std::unexpected("value expands to more than " + std::to_string(JSON_NODE_BUDGET) +
                             " nodes");
    --budget;
    if (depth > JSON_DEPTH_LIMIT)
      return std::unexpected("value nests deeper than " + std::to_string(JSON_DEPTH_LIMIT) +
                             " levels");
    switch (kind_of(n, LOOK)) {
      case Kind::null:
        return Json(nullptr);
      case Kind::boolean:
        // Reading the optional without a test is valid here because `kind_of` has just resolved
        // the same text as a boolean.
        return Json(*yaml_text::plain_bool(n.Scalar()));
      case Kind::integer:
        return integer(n.Scalar());
      case Kind::floating:
        return floating(n.Scalar());
      case Kind::string:
        return Json(n.Scalar());
      case Kind::seq: {
        Json arr = Json::array();
        for (const auto& item : n) {
          auto v = run(item, depth + 1);
          if (!v) return v;
          arr.push_back(std::move(*v));
        }
        return arr;
      }
      case Kind::map: {
        // The JSON library keeps object members sorted by key, so the resulting text does not
        // follow the order of the manifest.
        Json obj = Json::object();
        for (auto it = n.begin(); it != n.end(); ++it) {
          const Kind kk = kind_of(it->first, LOOK);
          // Other scalar keys are allowed and keep their source text, so `1: x` becomes
          // `{"1":"x"}`.
          if (kk == Kind::null || kk == Kind::seq || kk == Kind::map)
            return std::unexpected("key must be a string");
          auto v = run(it->second, depth + 1);
          if (!v) return v;
          // Assignment lets a later key with the same text replace an earlier one, unlike `find`,
          // which takes the first.
          obj[it->first.Scalar()] = std::move(*v);
        }
        return obj;
      }
      case Kind::tagged:
        break;  // not reached: tags are looked through
    }
    return Json(nullptr);
  }

  // Strips the base prefix and the sign, then parses the magnitude as unsigned: `0x1F` gives 31
  // and `-42` gives magnitude 42 with `neg` set. Decimal values up to 18446744073709551615 stay
  // integers; one more becomes a double.
  static Json integer(const std::string& s) {
    std::string_view t = s;
    int base = 10;
    if (t.starts_with("0o"))
      base = 8, t.remove_prefix(2);
    else if (t.starts_with("0x"))
      base = 16, t.remove_prefix(2);
    const bool neg = !t.empty() && t[0] == '-';
    if (!t.empty() && (t[0] == '-' || t[0] == '+')) t.remove_prefix(1);
    if (const auto u = util::parse_unsigned(t, base)) {
      if (!neg) return Json(*u);
      // The limit is 2^63 and not 2^63 - 1, because the smallest signed value has that magnitude.
      // The negation is done in unsigned arithmetic, where it wraps by definition; negating a
      // signed 2^63 would overflow.
      if (*u <= std::uint64_t{1} << 63) return Json(static_cast<std::int64_t>(0 - *u));
    }
    return floating(s);  // too large for 64 bits
  }

  // The YAML spellings of infinity and not-a-number start with a dot, which `strtod` does not
  // understand, so they are matched first: `-.inf` gives negative infinity. For ordinary numbers
  // the untouched `s` is parsed, so that the sign cut from `t` still counts.
  static Json floating(const std::string& s) {
    std::string_view t = s;
    const bool neg = !t.empty() && t[0] == '-';
    if (!t.empty() && (t[0] == '-' || t[0] == '+')) t.remove_prefix(1);
    if (t == ".inf" || t == ".Inf" || t == ".INF")
      return Json(neg ? -std::numeric_limits<double>::infinity()
                      : std::numeric_limits<double>::infinity());
    if (t == ".nan" || t == ".NaN" || t == ".NAN") return Json(std::nan(""));
    return Json(std::strtod(s.c_str(), nullptr));
  }
};

// A mapping converted to compact JSON text, or the conversion error as a
// ManifestError for "<manifest>".
std::expected<std::string, ManifestError> to_json_text(const YAML::Node& n) {
  // A new converter per mapping, so the parameters of one tool do not use up the budget of the
  // next.
  Converter c;
  auto v = c.run(n, 0);
  if (!v)
    return std::unexpected(
        ManifestError{"<manifest>", "yaml→json conversion failed: " + v.error()});
  return util::dump_compact(*v);
}

// ---------------------------------------------------------------------------
// Validation

constexpr std::array<std::string_view, 13> TOP_KEYS = {
    "name",     "instructions", "overview_prefix", "source_root", "source_roots", "trust", "tools",
    "embedder", "builtins",     "env_file",        "workspace",   "extensions",   "skills"};
constexpr std::array<std::string_view, 3> TRUST_KEYS = {"allow_python_tools", "allow_embedder",
                                                        "allow_query_preprocessor"};
// The union over all tool kinds. `check_keys` only catches names outside it; which keys may stand
// together is decided in `tool` and `override_tool`.
constexpr std::array<std::string_view, 9> TOOL_KEYS = {"name",    "description", "parameters",
                                                       "cypher",  "python",      "function",
                                                       "bundled", "hidden",      "rename"};
constexpr std::array<std::string_view, 3> EMBEDDER_KEYS = {"module", "class", "kwargs"};
constexpr std::array<std::string_view, 2> BUILTINS_KEYS = {"save_graph", "temp_cleanup"};
constexpr std::array<std::string_view, 4> WORKSPACE_KEYS = {"kind", "root", "watch", "applies_to"};
// An entry must contain exactly one of these. Each must also appear in TOOL_KEYS, or the key check
// refuses the entry before its kind is looked at. The order here is the order shown in error
// messages.
constexpr std::array<std::string_view, 3> TOOL_KINDS = {"cypher", "python", "bundled"};
// Feeds the error text only. The accepted values are compared one by one in `builtins`, so a new
// value has to be added in both places; WORKSPACE_KINDS and `workspace` are tied in the same way.
constexpr std::array<std::string_view, 2> CLEANUPS = {"never", "on_overview"};
constexpr std::array<std::string_view, 2> WORKSPACE_KINDS = {"github", "local"};

// Shown in messages and never run as an expression: `valid_identifier` does the test by hand, so
// the two must change together.
constexpr std::string_view IDENT_RE = "^[a-zA-Z_][a-zA-Z0-9_]*$";

template <class T>
using Result = std::expected<T, ManifestError>;

// Reads one manifest. The section methods write into the `Manifest` they are given and report the
// first problem; after an error the half-filled object is dropped by `run`, so no caller sees it.
class Loader {
 public:
  explicit Loader(const std::filesystem::path& path) : path_(path) {}

  // Returns the bare error wrapper, which converts to a `Result` of whatever type the calling
  // method returns.
  std::unexpected<ManifestError> fail(std::string message) const {
    return std::unexpected(ManifestError::at(path_, std::move(message)));
  }

  // Collects all unknown keys before failing, so one message names them together. Sorting makes
  // that message independent of their order in the file. A key that is not a string, such as `1`,
  // is listed under a placeholder.
  Result<void> check_keys(const YAML::Node& map, Names allowed, std::string_view label) const {
    std::vector<std::string> bad;
    for (auto it = map.begin(); it != map.end(); ++it) {
      const std::string* k = as_string(it->first, LOOK);
      std::string key = k ? *k : "<non-string-key>";
      bool ok = false;
      for (std::string_view a : allowed) ok = ok || a == key;
      if (!ok) bad.push_back(std::move(key));
    }
    if (bad.empty()) return {};
    std::sort(bad.begin(), bad.end());
    // These views point into `bad`, so they are made after the sort and `bad` must not change
    // afterwards.
    std::vector<std::string_view> views(bad.begin(), bad.end());
    return fail("unknown " + std::string(label) + ": " + yaml_text::quoted_list(views) +
                ". Allowed: " + yaml_text::quoted_list(allowed));
  }

  // The outer result carries the error and the inner optional says whether there is a value. A
  // missing key and a plain null both give an empty optional, `name: ""` gives an empty string,
  // and `name: 5` is an error.
  Result<std::optional<std::string>> optional_str(const YAML::Node& map,
                                                  std::string_view key) const {
    auto v = find(map, key);
    if (!v || is_null(*v, STRICT)) return std::optional<std::string>();
    if (const std::string* s = as_string(*v, STRICT)) return std::optional<std::string>(*s);
    return fail(std::string(key) + " must be a string");
  }

  Result<Manifest> run(const YAML::Node& top) {
    Manifest m;
    m.path = path_;
    // Comes first so that a misspelled key is reported by name and not as the absence of the
    // intended one. The order of the sections below decides which error is seen when several are
    // wrong.
    if (auto r = check_keys(top, TOP_KEYS, "top-level keys"); !r) return std::unexpected(r.error());
    if (auto r = source_roots(top, m); !r) return std::unexpected(r.error());
    if (auto r = trust(top, m); !r) return std::unexpected(r.error());
    if (auto r = tools(top, m); !r) return std::unexpected(r.error());
    if (auto r = embedder(top, m); !r) return std::unexpected(r.error());
    if (auto r = builtins(top, m); !r) return std::unexpected(r.error());
    if (auto r = workspace(top, m); !r) return std::unexpected(r.error());
    if (auto r = extensions(top, m); !r) return std::unexpected(r.error());
    if (auto r = skills(top, m); !r) return std::unexpected(r.error());
    // Pairs each key with the field it fills. The first pair spells out its type so that the
    // braces after it can be deduced.
    for (auto [key, field] : {std::pair{"name", &m.name},
                              {"instructions", &m.instructions},
                              {"overview_prefix", &m.overview_prefix},
                              {"env_file", &m.env_file}}) {
      auto s = optional_str(top, key);
      if (!s) return std::unexpected(s.error());
      *field = std::move(*s);
    }
    return m;
  }

 private:
  Result<void> source_roots(const YAML::Node& top, Manifest& m) const {
    auto one = find(top, "source_root");
    auto many = find(top, "source_roots");
    // Judged by presence and not by value: a blank `source_root:` beside a list still counts as
    // both.
    if (one && many)
      return fail("specify either source_root (str) or source_roots (list), not both");
    if (one) {
      if (!non_empty_string(*one, LOOK)) return fail("source_root must be a non-empty string");
      m.source_roots.push_back(one->Scalar());
    }
    if (many) {
      const Kind k = kind_of(*many, LOOK);
      // The empty list is tested first because it has its own message.
      if (k == Kind::seq && many->size() == 0)
        return fail("source_roots must be non-empty when set");
      if (k != Kind::seq) return fail("source_roots must be a list of non-empty strings");
      for (const auto& item : *many) {
        if (!non_empty_string(item, LOOK))
          return fail("source_roots must be a list of non-empty strings");
        m.source_roots.push_back(item.Scalar());
      }
    }
    return {};
  }

  Result<void> trust(const YAML::Node& top, Manifest& m) const {
    auto t = find(top, "trust");
    // Without the section the defaults of the manifest's trust fields stay; the same holds below
    // for each flag left out.
    if (!t) return {};
    if (kind_of(*t, LOOK) != Kind::map) return fail("trust must be a mapping");
    if (auto r = check_keys(*t, TRUST_KEYS, "trust keys"); !r) return r;
    for (auto [key, field] : {std::pair{"allow_python_tools", &m.trust.allow_python_tools},
                              {"allow_embedder", &m.trust.allow_embedder},
                              {"allow_query_preprocessor", &m.trust.allow_query_preprocessor}}) {
      auto v = find(*t, key);
      if (!v) continue;
      auto b = as_bool(*v, LOOK);
      if (!b) return fail("trust." + std::string(key) + " must be a bool");
      *field = *b;
    }
    return {};
  }

  Result<void> tools(const YAML::Node& top, Manifest& m) const {
    auto t = find(top, "tools");
    if (!t) return {};
    if (kind_of(*t, LOOK) != Kind::seq) return fail("tools must be a list");
    // Names are shared by all tool kinds, and an override takes part with the name of the tool it
    // changes, so `bundled: grep` clashes with a Python tool named `grep`.
    std::set<std::string> seen;
    std::size_t i = 0;
    for (const auto& entry : *t) {
      auto spec = tool(entry, i);
      if (!spec) return std::unexpected(spec.error());
      // A reference into `*spec`, which is why it is used up before the entry is moved into the
      // manifest.
      const std::string& name =
          std::visit([](const auto& s) -> const std::string& { return s.name; }, *spec);
      if (!seen.insert(name).second) return fail("duplicate tool name: " + yaml_text::quoted(name));
      m.tools.push_back(std::move(*spec));
      ++i;
    }
    return {};
  }

  Result<std::optional<std::string>> description(const YAML::Node& e,
                                                 const std::string& prefix) const {
    auto d = find(e, "description");
    // STRICT here and LOOK in `parameters` make a difference for tagged nulls: `description: !x
    // null` is an error, while `parameters: !x null` counts as absent.
    if (!d || is_null(*d, STRICT)) return std::optional<std::string>();
    if (const std::string* s = as_string(*d, STRICT)) return std::optional<std::string>(*s);
    return fail(prefix + ".description must be a string");
  }

  Result<std::optional<std::string>> parameters(const YAML::Node& e,
                                                const std::string& prefix) const {
    auto p = find(e, "parameters");
    if (!p || is_null(*p, LOOK)) return std::optional<std::string>();
    if (kind_of(*p, LOOK) != Kind::map) return fail(prefix + ".parameters must be a mapping");
    auto j = to_json_text(*p);
    if (!j) return std::unexpected(j.error());
    return std::optional<std::string>(std::move(*j));
  }

  // Checks one entry and builds the matching alternative of `ToolSpec`. The index in messages
  // counts from zero, so the first entry is `tools[0]`.
  Result<ToolSpec> tool(const YAML::Node& e, std::size_t i) const {
    const std::string at = "tools[" + std::to_string(i) + "]";
    if (kind_of(e, LOOK) != Kind::map) return fail(at + " must be a mapping");
    if (auto r = check_keys(e, TOOL_KEYS, "tool keys"); !r) return std::unexpected(r.error());
    std::vector<std::string_view> kinds;
    // Counts keys that are present, whatever they hold. A blank `cypher:` therefore selects the
    // cypher kind and is refused later for its empty content.
    for (std::string_view k : TOOL_KINDS)
      if (find(e, k)) kinds.push_back(k);
    if (kinds.empty())
      return fail(at + " needs exactly one of: " + yaml_text::quoted_list(TOOL_KINDS));
    if (kinds.size() > 1)
      return fail(at + " has multiple kinds set (" + yaml_text::quoted_list(kinds) +
                  "); pick exactly one");
    // Has to branch off before the name check, because an override entry must not have a `name`.
    if (kinds[0] == "bundled") return override_tool(e, at);

    auto name = find(e, "name");
    if (!name || !identifier_string(*name, LOOK))
      return fail(at + " needs a string `name:` matching " + std::string(IDENT_RE));
    const std::string tool_name = name->Scalar();
    const std::string prefix = at + " (" + yaml_text::quoted(tool_name) + ")";
    if (find(e, "hidden"))
      return fail(prefix + " `hidden:` is only valid on `bundled:` override entries");
    auto desc = description(e, prefix);
    if (!desc) return std::unexpected(desc.error());
    auto params = parameters(e, prefix);
    if (!params) return std::unexpected(params.error());
    if (kinds[0] == "cypher") {
      auto q = find(e, "cypher");
      const std::string* text = as_string(*q, LOOK);
      // Trimming only serves the emptiness test; the query is stored exactly as written.
      if (!text || util::trim_white_space(*text).empty())
        return fail(prefix + ".cypher must be a non-empty string");
      return CypherTool{tool_name, *text, std::move(*desc), std::move(*params)};
    }
    // Python is the only kind left at this point, so the key is known to exist. A further entry in
    // TOOL_KINDS would need its own branch above.
    auto py = find(e, "python");
    if (!non_empty_string(*py, LOOK))
      return fail(prefix + ".python must be a non-empty path string");
    auto fn = find(e, "function");
    if (!fn || !identifier_string(*fn, LOOK))
      return fail(prefix + " python tools need `function:` set to a valid Python identifier");
    return PythonTool{tool_name, py->Scalar(), fn->Scalar(), std::move(*desc), std::move(*params)};
  }

  Result<ToolSpec> override_tool(const YAML::Node& e, const std::string& at) const {
    auto b = find(e, "bundled");
    if (!identifier_string(*b, LOOK))
      return fail(at + " `bundled:` must be a string naming a bundled tool (must match " +
                  std::string(IDENT_RE) + ")");
    BundledTool t;
    t.name = b->Scalar();
    const std::string prefix = at + " bundled override " + yaml_text::quoted(t.name);
    // `cypher` and `python` need no mention here, since `tool` has already refused an entry with
    // more than one kind.
    for (std::string_view key : {"name", "parameters", "function"})
      if (find(e, key))
        return fail(
            prefix + " cannot set `" + std::string(key) +
            ":` (only `description:`, `hidden:`, and `rename:` are permitted on overrides)");
    auto desc = description(e, prefix);
    if (!desc) return std::unexpected(desc.error());
    t.description = std::move(*desc);
    // A blank value leaves the default in place, as if the key were missing; the same goes for
    // `rename`.
    if (auto h = find(e, "hidden"); h && !is_null(*h, STRICT)) {
      auto v = as_bool(*h, STRICT);
      if (!v) return fail(prefix + ".hidden must be a bool");
      t.hidden = *v;
    }
    if (auto r = find(e, "rename"); r && !is_null(*r, STRICT)) {
      const std::string* s = as_string(*r, STRICT);
      if (!s) return fail(prefix + ".rename must be a string");
      if (!valid_identifier(*s))
        return fail(prefix + ".rename must be a valid identifier (" + std::string(IDENT_RE) +
                    "), got " + yaml_text::quoted(*s));
      t.rename = *s;
    }
    return t;
  }

  Result<void> embedder(const YAML::Node& top, Manifest& m) const {
    auto e = find(top, "embedder");
    if (!e || is_null(*e, LOOK)) return {};
    if (kind_of(*e, LOOK) != Kind::map) return fail("embedder must be a mapping");
    if (auto r = check_keys(*e, EMBEDDER_KEYS, "embedder keys"); !r) return r;
    // Filled locally and moved into the manifest at the end, once all its checks have passed.
    EmbedderConfig cfg;
    auto mod = find(*e, "module");
    if (!mod || !non_empty_string(*mod, LOOK))
      return fail("embedder.module must be a non-empty string (path or dotted name)");
    cfg.module = mod->Scalar();
    auto cls = find(*e, "class");
    if (!cls || !identifier_string(*cls, LOOK))
      return fail("embedder.class must be a valid identifier matching " + std::string(IDENT_RE));
    cfg.class_name = cls->Scalar();
    if (auto kw = find(*e, "kwargs"); kw && !is_null(*kw, LOOK)) {
      if (kind_of(*kw, LOOK) != Kind::map) return fail("embedder.kwargs must be a mapping");
      auto j = to_json_text(*kw);
      if (!j) return std::unexpected(j.error());
      cfg.kwargs_json = std::move(*j);
    }
    m.embedder = std::move(cfg);
    return {};
  }

  Result<void> builtins(const YAML::Node& top, Manifest& m) const {
    auto b = find(top, "builtins");
    if (!b || is_null(*b, LOOK)) return {};
    if (kind_of(*b, LOOK) != Kind::map) return fail("builtins must be a mapping");
    if (auto r = check_keys(*b, BUILTINS_KEYS, "builtins keys"); !r) return r;
    // No null test here, so a blank `save_graph:` is an error and not a way to ask for the
    // default.
    if (auto s = find(*b, "save_graph")) {
      auto v = as_bool(*s, LOOK);
      if (!v) return fail("builtins.save_graph must be a bool");
      m.builtins.save_graph = *v;
    }
    if (auto t = find(*b, "temp_cleanup")) {
      const std::string* s = as_string(*t, LOOK);
      const std::string allowed = yaml_text::quoted_list(CLEANUPS);
      if (!s) return fail("builtins.temp_cleanup must be one of " + allowed);
      if (*s == "never")
        m.builtins.temp_cleanup = TempCleanup::never;
      else if (*s == "on_overview")
        m.builtins.temp_cleanup = TempCleanup::on_overview;
      else
        return fail("builtins.temp_cleanup must be one of " + allowed + ", got " +
                    yaml_text::quoted(*s));
    }
    return {};
  }

  Result<void> workspace(const YAML::Node& top, Manifest& m) const {
    auto w = find(top, "workspace");
    if (!w || is_null(*w, LOOK)) return {};
    if (kind_of(*w, LOOK) != Kind::map) return fail("workspace must be a mapping");
    if (auto r = check_keys(*w, WORKSPACE_KEYS, "workspace keys"); !r) return r;
    WorkspaceConfig cfg;
    // A missing or blank kind keeps the default of `WorkspaceConfig`, and the cross-checks at the
    // end then work with that default.
    if (auto k = find(*w, "kind"); k && !is_null(*k, STRICT)) {
      const std::string* s = as_string(*k, STRICT);
      const std::string allowed = yaml_text::quoted_list(WORKSPACE_KINDS);
      if (!s) return fail("workspace.kind must be one of " + allowed);
      if (*s == "github")
        cfg.kind = WorkspaceKind::github;
      else if (*s == "local")
        cfg.kind = WorkspaceKind::local;
      else
        return fail("workspace.kind must be one of " + allowed + ", got " + yaml_text::quoted(*s));
    }
    if (auto r = find(*w, "root"); r && !is_null(*r, STRICT)) {
      if (!non_empty_string(*r, STRICT)) return fail("workspace.root must be a non-empty string");
      cfg.root = r->Scalar();
    }
    if (auto v = find(*w, "watch"); v && !is_null(*v, STRICT)) {
      auto b = as_bool(*v, STRICT);
      if (!b) return fail("workspace.watch must be a bool");
      cfg.watch = *b;
    }
    if (auto a = find(*w, "applies_to"); a && !is_null(*a, STRICT)) {
      // The value itself may not carry a custom tag, but the items of a list are read with tags
      // looked through.
      const Kind k = kind_of(*a, STRICT);
      if (k == Kind::string) {
        auto p = parse_applies_to_pattern(a->Scalar(), path_);
        if (!p) return std::unexpected(p.error());
        cfg.applies_to = std::move(*p);
      } else if (k == Kind::seq) {
        if (a->size() == 0)
          return fail("workspace.applies_to: list must contain at least one pattern");
        std::vector<std::string> patterns;
        std::size_t i = 0;
        for (const auto& item : *a) {
          const std::string at = "workspace.applies_to[" + std::to_string(i++) + "]";
          const std::string* s = as_string(item, LOOK);
          if (!s) return fail(at + " must be a string");
          auto p = parse_applies_to_pattern(*s, path_);
          // Only the message is taken over, because `fail` adds the manifest path again. A blank
          // second item thus reads `workspace.applies_to[1]: workspace.applies_to: pattern must
          // not be empty`.
          if (!p) return fail(at + ": " + p.error().message);
          patterns.push_back(std::move(*p));
        }
        cfg.applies_to = std::move(patterns);
      } else {
        return fail(
            "workspace.applies_to must be a non-empty string (a pattern) or a list of patterns");
      }
    }
    // Rules that join several fields wait until all of them are read, so the order of keys in the
    // manifest has no influence.
    if (cfg.kind == WorkspaceKind::local && !cfg.root)
      return fail("workspace.kind: local requires workspace.root to be set");
    if (cfg.watch && cfg.kind != WorkspaceKind::local)
      return fail("workspace.watch is only valid with workspace.kind: local");
    m.workspace = std::move(cfg);
    return {};
  }

  Result<void> extensions(const YAML::Node& top, Manifest& m) const {
    auto x = find(top, "extensions");
    if (!x || is_null(*x, LOOK)) return {};
    if (kind_of(*x, LOOK) != Kind::map)
      return fail("extensions must be a mapping (downstream-binary-specific keys)");
    // The contents are not checked beyond being convertible to JSON; their meaning is left to
    // whoever reads the text.
    auto j = to_json_text(*x);
    if (!j) return std::unexpected(j.error());
    m.extensions_json = std::move(*j);
    return {};
  }

  Result<void> skills(const YAML::Node& top, Manifest& m) const {
    auto s = find(top, "skills");
    if (!s) return {};
    // Quoting matters: `skills: true` selects the bundled documents, while `skills: "true"` is a
    // path with that name. `false` and null both leave the field as it was.
    const Kind k = kind_of(*s, STRICT);
    if (k == Kind::null) return {};
    if (k == Kind::boolean) {
      if (*yaml_text::plain_bool(s->Scalar()))
        m.skills = SkillsSource{true, {SkillSource{SkillSource::Kind::bundled, {}}}};
      return {};
    }
    if (k == Kind::string) {
      if (s->Scalar().empty()) return fail("skills: path must be a non-empty string");
      m.skills = SkillsSource{true, {SkillSource{SkillSource::Kind::path, s->Scalar()}}};
      return {};
    }
    if (k != Kind::seq)
      return fail(
          "skills must be `false`, `true`, a path string, or a list of (true | path string) "
          "entries");
    // Entries are kept in the order of the manifest, and bundled documents and paths may be mixed.
    SkillsSource out{true, {}};
    std::size_t i = 0;
    for (const auto& item : *s) {
      const std::string at = "skills[" + std::to_string(i++) + "]";
      const Kind ik = kind_of(item, STRICT);
      if (ik == Kind::boolean) {
        if (!*yaml_text::plain_bool(item.Scalar()))
          return fail(at +
                      ": `false` is not a valid entry in a `skills:` list (only `true` for "
                      "bundled, or a path string)");
        out.sources.push_back(SkillSource{SkillSource::Kind::bundled, {}});
      } else if (ik == Kind::string) {
        if (item.Scalar().empty()) return fail(at + ": path must be a non-empty string");
        out.sources.push_back(SkillSource{SkillSource::Kind::path, item.Scalar()});
      } else {
        return fail(at + ": each entry must be `true` (for bundled) or a path string");
      }
    }
    m.skills = std::move(out);
    return {};
  }

  // A reference, so a Loader must not outlive the path it was given.
  const std::filesystem::path& path_;
};

}  // namespace

ManifestError ManifestError::at(const std::filesystem::path& manifest, std::string message) {
  return ManifestError{display(manifest), std::move(message)};
}

// Works on bytes and accepts ASCII only: `_x1` passes, while `1x`, the empty text and names with
// accented letters fail.
bool valid_identifier(std::string_view text) {
  if (text.empty()) return false;
  if (text[0] != '_' && !util::is_ascii_alpha(text[0])) return false;
  for (unsigned char c : text.substr(1))
    if (!util::is_ascii_word(c)) return false;
  return true;
}

// Reduces a pattern to one path segment and proves that it compiles. For example, ` ./app-* ` is
// trimmed, loses its `./` and is returned as `app-*`. Messages quote the text as the user wrote
// it, not the reduced form.
std::expected<std::string, ManifestError> parse_applies_to_pattern(
    std::string_view text, const std::filesystem::path& manifest) {
  auto fail = [&](std::string msg) {
    return std::unexpected(ManifestError::at(manifest, std::move(msg)));
  };
  std::string_view p = util::trim_white_space(text);
  if (p.empty()) return fail("workspace.applies_to: pattern must not be empty");
  // Removes a single prefix; `././a` still has a slash afterwards and is refused by the next test.
  if (p.starts_with("./")) {
    p.remove_prefix(2);
    if (p.empty())
      return fail("workspace.applies_to: pattern must not be empty after stripping `./` prefix");
  }
  if (p.find('/') != std::string_view::npos)
    return fail("workspace.applies_to: pattern " + yaml_text::quoted(text) +
                " must be a single path segment (no embedded `/`) — parent-walk discovery is "
                "bounded to one level");
  // Forms such as `../x` have already failed the slash test, so only the bare segment is left to
  // refuse.
  if (p == "..")
    return fail("workspace.applies_to: pattern " + yaml_text::quoted(text) +
                " must not contain `..`");
  walk::glob::Pattern pat;
  pat.glob = std::string(p);
  // Compiled only to find syntax errors now and not at first use; the set is discarded and the
  // text returned.
  auto set =
      walk::glob::GlobSet::build({pat}, walk::glob::Syntax{.alternates = true, .strict = true});
  if (!set)
    return fail("workspace.applies_to: invalid glob pattern " + yaml_text::quoted(text) + ": " +
                set.error());
  return std::string(p);
}

std::expected<Manifest, ManifestError> load(const std::filesystem::path& path) {
  auto fail = [&](std::string msg) {
    return std::unexpected(ManifestError::at(path, std::move(msg)));
  };
  // One byte more than the cap is asked for, so a file of exactly 1 MiB passes and a larger one is
  // recognised without being read to its end.
  auto file = read_text_file(path, {.keep = MANIFEST_CAP + 1, .scan = MANIFEST_CAP + 1});
  if (!file) return fail("read error: " + file.error());
  if (!file->complete() || file->size > MANIFEST_CAP)
    return fail("read error: " + std::string(std::strerror(EFBIG)));
  auto doc = yaml_read::load(file->text);
  if (!doc) {
    if (doc.error().kind == yaml_read::LoadError::Kind::many_documents)
      return fail("YAML parse error: more than one document in the stream");
    return fail("YAML parse error: " + doc.error().message);
  }
  // Must be open before the first `kind_of` call below and stay open through `run`. It is declared
  // after `doc`, so it is destroyed first.
  const DocumentScope scope(*doc);
  // An empty file has no root and is read as an empty mapping, which gives a manifest of defaults.
  // A document that holds only null is treated the same way below.
  YAML::Node top = doc->root() ? *doc->root() : YAML::Node(YAML::NodeType::Map);
  Kind k = kind_of(top, LOOK);
  if (k == Kind::null) top = YAML::Node(YAML::NodeType::Map), k = Kind::map;
  if (k != Kind::map) return fail("top-level must be a mapping");
  // yaml-cpp reports misuse of nodes by throwing; catching it here keeps to the promise that
  // failures come back as a value.
  try {
    return Loader(path).run(top);
  } catch (const YAML::Exception& e) {
    return fail("YAML parse error: " + e.msg);
  }
}

// Looks for a manifest beside a data file: `/data/sales.db` leads to `/data/sales_mcp.yaml`. Only
// the last extension is dropped, so `a.tar.gz` leads to `a.tar_mcp.yaml`.
std::optional<std::filesystem::path> find_sibling_manifest(const std::filesystem::path& path) {
  std::string native = path.native();
  // `stat` reads its argument up to the first NUL, so such a path would be looked up under a
  // shortened name.
  if (native.find('\0') != std::string::npos) return std::nullopt;
  while (native.size() > 1 && native.back() == '/') native.pop_back();
  // With trailing slashes gone, `data/sales/` yields the name `sales`; before that its file name
  // would be empty.
  const std::filesystem::path p(native);
  const std::filesystem::path name = p.filename();
  if (name.empty() || name == "." || name == ".." || native == "/") return std::nullopt;
  // The stem keeps its bytes, so a data file whose name is not UTF-8 still
  // finds its manifest.
  std::filesystem::path candidate = p.parent_path() / (name.stem().native() + "_mcp.yaml");
  struct stat st {};
  // `stat` follows links, so a link to a regular file counts, while a directory of that name does
  // not. Any failure, including a lack of permission, reads as "no manifest".
  if (::stat(candidate.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return candidate;
}

}  // namespace corvane::server::manifest
