// The skills registry: which skill documents a server offers. It gathers
// documents from three layers, lowest first: the five built-in documents,
// the skill-pack directories the manifest declares, and the project
// directory `<stem>.skills` beside the manifest, and resolves them into one
// skill per name, a higher layer replacing a lower one. Files that cannot be
// used become parse warnings instead of failing the set. The builder steps
// are public for programs with layering of their own; `from_manifest` runs
// them in the standard order. A ResolvedRegistry is immutable and may be
// read from several threads at once.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "server/manifest.h"
#include "server/skills.h"

namespace corvane::server::skills {

// Sum of the bodies of all resolved skills above which a warning event is
// emitted (nothing is dropped).
inline constexpr std::size_t TOTAL_BODY_LIMIT = 65536;

// Evaluates the `applies_when` predicates of skills against a consumer's
// runtime state. Nothing in this module implements or calls it; the
// registry only carries an optional shared handle.
class SkillPredicateEvaluator {
 public:
  virtual ~SkillPredicateEvaluator() = default;
};

// One skipped file (or a directory entry that could not be read).
struct ParseWarning {
  std::filesystem::path path;
  std::string error;  // a SkillError display text, or "failed to read directory entry: {}"
};

class ResolvedRegistry {
 public:
  using SkillMap = std::unordered_map<std::string, std::shared_ptr<const Skill>>;
  ResolvedRegistry(std::vector<ParseWarning> warnings, SkillMap skills,
                   std::shared_ptr<SkillPredicateEvaluator> evaluator)
      : warnings_(std::move(warnings)),
        skills_(std::move(skills)),
        evaluator_(std::move(evaluator)) {}

  // Pack warnings in declared order, then project warnings; each
  // directory's in listing order.
  const std::vector<ParseWarning>& warnings() const { return warnings_; }
  std::size_t size() const { return skills_.size(); }
  // Every resolved name, sorted ascending by bytes.
  std::vector<std::string> skill_names() const;
  // The skill of exactly that name, or null.
  std::shared_ptr<const Skill> get(std::string_view name) const;
  const std::shared_ptr<SkillPredicateEvaluator>& evaluator() const { return evaluator_; }

 private:
  std::vector<ParseWarning> warnings_;
  SkillMap skills_;
  std::shared_ptr<SkillPredicateEvaluator> evaluator_;
};

// The builder. A new one has every field empty or false; each step takes
// it over and hands it back.
struct Registry {
  std::vector<std::pair<std::string, std::string>> bundled;                 // (key, document text)
  std::vector<std::pair<std::filesystem::path, std::string>> domain_packs;  // (resolved, declared)
  std::optional<std::filesystem::path> project;
  std::shared_ptr<SkillPredicateEvaluator> evaluator;
  bool bundled_enabled = false;

  // Loads the manifest and runs the steps below in order. Fails with
  // manifest_load, path_not_found, bundled_malformed or io.
  [[nodiscard]] static std::expected<ResolvedRegistry, SkillError> from_manifest(
      const std::filesystem::path& manifest_path, bool include_bundled);

  // Appends the five built-in documents.
  static Registry merge_framework_defaults(Registry r);
  // Sets the project layer when `project_skills_dir(manifest_path)` is an
  // existing directory.
  static Registry auto_detect_project_layer(Registry r, const std::filesystem::path& manifest_path);
  // Applies the manifest's `skills:` switch and packs; fails with
  // path_not_found at the first declared pack that is not a directory.
  [[nodiscard]] static std::expected<Registry, SkillError> layer_dirs(
      Registry r, const manifest::SkillsSource& skills, const std::filesystem::path& manifest_path);
  // Loads every layer and resolves the names.
  [[nodiscard]] static std::expected<ResolvedRegistry, SkillError> finalise(Registry r);
};

// parent / (stem + ".skills") of the manifest path.
std::filesystem::path project_skills_dir(const std::filesystem::path& manifest_path);

// A declared pack path: absolute as is, "~/..." under $HOME when HOME is
// set, anything else joined to `manifest_dir`.
std::filesystem::path resolve_skill_path(std::string_view declared,
                                         const std::filesystem::path& manifest_dir);

// The skills and warnings of the `.md` entries of `dir`, in listing order
// (no recursion); two empty lists when `dir` is not a directory; io when it
// cannot be listed.
[[nodiscard]] std::expected<std::pair<std::vector<Skill>, std::vector<ParseWarning>>, SkillError>
load_skills_from_dir(const std::filesystem::path& dir, const Provenance& provenance);

// "project", "pack:<dir>" or "bundled".
std::string format_provenance(const Provenance& provenance);

}  // namespace corvane::server::skills
