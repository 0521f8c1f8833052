// Skill documents: Markdown files that open with a `---` YAML front matter
// (name, trigger description, a few hints) followed by a free-form body.
// This module decodes them (`parse_skill`, `load_skill_from_file`) under the
// per-file size limits, names every failure of the skills side as a
// `SkillError`, and renders and writes the starter document of a new skill.
// Everything is a plain value; all functions are thread-safe.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane::server::skills {

// Per-file limits on a skill file's text, in bytes.
inline constexpr std::size_t SOFT_SIZE_LIMIT = 4096;   // warning event above
inline constexpr std::size_t HARD_SIZE_LIMIT = 16384;  // SkillError::too_large above

// The target of every diagnostic event of the skills side.
inline constexpr std::string_view EVENT_TARGET = "corvane::server::skills";

struct GraphPropertyCheck {
  std::string node_type;  // required
  std::string prop_name;  // required
};

// Predicates of `applies_when:`; carried, never evaluated here.
struct AppliesWhen {
  std::optional<std::vector<std::string>> graph_has_node_type;
  std::optional<GraphPropertyCheck> graph_has_property;
  std::optional<std::string> tool_registered;
  std::optional<std::string> extension_enabled;
};

struct SkillFrontmatter {
  std::string name;         // "" when absent (refused by parse_skill)
  std::string description;  // "" when absent (refused by parse_skill)
  std::optional<std::map<std::string, std::string>> applies_to;  // package -> requirement
  std::vector<std::string> references_tools;                     // default empty
  std::vector<std::string> references_arguments;                 // "tool.argument"; default empty
  std::vector<std::string> references_properties;                // default empty
  bool auto_inject_hint = true;                                  // default true
  std::optional<AppliesWhen> applies_when;
};

// The layer a skill came from.
struct Provenance {
  enum class Kind { project, domain_pack, bundled };
  Kind kind = Kind::project;
  std::filesystem::path pack_dir;  // the resolved pack directory (domain_pack only)

  static Provenance project() { return {Kind::project, {}}; }
  static Provenance domain_pack(std::filesystem::path dir) {
    return {Kind::domain_pack, std::move(dir)};
  }
  static Provenance bundled() { return {Kind::bundled, {}}; }
};

// One resolved skill; a plain value, deep-copied by copying.
struct Skill {
  SkillFrontmatter frontmatter;
  std::string body;  // verbatim
  Provenance provenance;
};

// The error of every operation of the skills side; `display()` gives its
// fixed text.
class SkillError {
 public:
  enum class Kind {
    io,
    missing_frontmatter,
    invalid_yaml,
    missing_field,
    too_large,
    path_not_found,
    bundled_malformed,
    manifest_load,
  };

  // "skill I/O error at {path}: {error}". `already_exists` marks the
  // refusal to replace an existing file.
  static SkillError io(std::filesystem::path path, std::string error, bool already_exists = false);
  static SkillError missing_frontmatter(std::filesystem::path path);
  static SkillError invalid_yaml(std::filesystem::path path, std::string message);
  static SkillError missing_field(std::filesystem::path path, std::string field);
  static SkillError too_large(std::filesystem::path path, std::uint64_t size, std::uint64_t limit);
  static SkillError path_not_found(std::string declared, std::filesystem::path resolved);
  static SkillError bundled_malformed(std::string key, std::string message);
  static SkillError manifest_load(std::filesystem::path path, std::string message);

  Kind kind() const { return kind_; }
  bool already_exists() const { return already_exists_; }
  std::string display() const;

 private:
  SkillError(Kind k) : kind_(k) {}
  Kind kind_;
  std::filesystem::path path_;
  std::string text_;    // I/O error, YAML message, field, declared text or key
  std::string detail_;  // the message of bundled_malformed
  std::uint64_t size_ = 0, limit_ = 0;
  bool already_exists_ = false;
};

// Splits `text` at its `---` delimiter lines and decodes the front matter.
// `path` is used only in error texts. Fails with missing_frontmatter,
// invalid_yaml or missing_field.
[[nodiscard]] std::expected<std::pair<SkillFrontmatter, std::string>, SkillError> parse_skill(
    std::string_view text, const std::filesystem::path& path);

// Reads and parses one skill file. Fails with io (unreadable, not a regular
// file, not UTF-8), too_large (over HARD_SIZE_LIMIT) or a parse_skill error;
// above SOFT_SIZE_LIMIT it emits a warning event and goes on.
[[nodiscard]] std::expected<Skill, SkillError> load_skill_from_file(
    const std::filesystem::path& path, Provenance provenance);

// The starter document for a new skill (40 lines, each ending in LF). In the
// front matter `name` and `description` stand as YAML scalars that read back
// as exactly these texts (plain when that form does, else double-quoted), so
// no text ends the front matter early; the body holds the name verbatim.
std::string render_skill_template(std::string_view name, std::string_view description);

// Writes the starter document: into `dest` when it is an existing directory
// (as <name>.md), at `dest` itself when its extension is md in any case,
// otherwise into the directory `dest`, which is created. Missing parent
// directories are created; an existing file is never replaced, and the file
// appears whole or not at all. Returns the path written, or io; io also for
// an empty `dest` and for a name that is not one path component (holds "/"
// or NUL, is empty, "." or ".."), before anything is written.
[[nodiscard]] std::expected<std::filesystem::path, SkillError> write_skill_template(
    const std::filesystem::path& dest, std::string_view name, std::string_view description);

// A path in display form (bytes that are not UTF-8 shown as U+FFFD).
std::string display(const std::filesystem::path& path);

}  // namespace corvane::server::skills
