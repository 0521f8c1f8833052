// The server manifest `<stem>_mcp.yaml`: finding it next to a data file and
// loading it with strict, ordered validation that stops at the first problem
// with one path-qualified message. Only `Manifest::skills` is consumed inside
// this module; every other section is validated and carried for the server
// program. JSON-valued sections are kept as their compact JSON text (keys
// sorted) so that no JSON library type crosses this header. Nothing here
// raises, logs or writes. Thread-safe.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace corvane::server::manifest {

struct TrustConfig {
  bool allow_python_tools = false;        // default false
  bool allow_embedder = false;            // default false
  bool allow_query_preprocessor = false;  // default false
};

struct EmbedderConfig {
  std::string module;              // a path or a dotted name, non-empty
  std::string class_name;          // the YAML key `class`; an identifier
  std::string kwargs_json = "{}";  // a JSON object; "{}" when absent or null
};

enum class TempCleanup { never, on_overview };

struct BuiltinsConfig {
  bool save_graph = false;                        // default false
  TempCleanup temp_cleanup = TempCleanup::never;  // default never
};

enum class WorkspaceKind { github, local };

// One pattern, or a non-empty list of patterns (cleaned by
// `parse_applies_to_pattern`).
using AppliesTo = std::variant<std::string, std::vector<std::string>>;

struct WorkspaceConfig {
  WorkspaceKind kind = WorkspaceKind::github;  // default github
  std::optional<std::string> root;             // required for local
  bool watch = false;                          // true only with local
  std::optional<AppliesTo> applies_to;
};

struct CypherTool {
  std::string name;
  std::string cypher;  // exactly as written
  std::optional<std::string> description;
  std::optional<std::string> parameters_json;  // a JSON object
};
struct PythonTool {
  std::string name;
  std::string python;  // path text
  std::string function;
  std::optional<std::string> description;
  std::optional<std::string> parameters_json;  // a JSON object
};
struct BundledTool {
  std::string name;  // the built-in tool overridden (the `bundled:` value)
  std::optional<std::string> description;
  std::optional<std::string> rename;
  bool hidden = false;
};
using ToolSpec = std::variant<CypherTool, PythonTool, BundledTool>;

struct SkillSource {
  enum class Kind { bundled, path };
  Kind kind = Kind::bundled;
  std::string path;  // non-empty for Kind::path, as written
};

struct SkillsSource {
  bool enabled = false;              // false: `skills:` absent, null or false
  std::vector<SkillSource> sources;  // in declared order (may be empty)
};

struct Manifest {
  std::filesystem::path path;  // exactly as passed to `load`
  std::vector<std::string> source_roots;
  TrustConfig trust;
  std::vector<ToolSpec> tools;
  std::optional<EmbedderConfig> embedder;
  BuiltinsConfig builtins;
  std::optional<WorkspaceConfig> workspace;
  std::string extensions_json = "{}";  // a JSON object
  SkillsSource skills;
  std::optional<std::string> name;
  std::optional<std::string> instructions;
  std::optional<std::string> overview_prefix;
  std::optional<std::string> env_file;
};

// The first problem of a manifest. `path` is the manifest path in display
// form, or "<manifest>" for a failed YAML-to-JSON conversion; it is not
// shown to users, who see `message` inside a skills error.
struct ManifestError {
  std::string path;
  std::string message;
  static ManifestError at(const std::filesystem::path& manifest, std::string message);
};

// Loads and validates the manifest at `path`. Fails with the first problem:
// "read error: {}", "YAML parse error: {}", "top-level must be a mapping", or
// a validation message naming the offending field.
[[nodiscard]] std::expected<Manifest, ManifestError> load(const std::filesystem::path& path);

// parent / (stem + "_mcp.yaml") of a data file `path` when that names an
// existing regular file (symbolic links followed); nothing otherwise, also
// when the path has no file stem.
std::optional<std::filesystem::path> find_sibling_manifest(const std::filesystem::path& path);

// True for a non-empty ASCII text matching ^[a-zA-Z_][a-zA-Z0-9_]*$.
bool valid_identifier(std::string_view text);

// One `workspace.applies_to` pattern, trimmed and without one leading "./";
// fails with the pattern message (one path segment, no "..", a valid glob).
[[nodiscard]] std::expected<std::string, ManifestError> parse_applies_to_pattern(
    std::string_view text, const std::filesystem::path& manifest);

}  // namespace corvane::server::manifest
