/*
 * Builds the set of skills a server uses by stacking bundled documents, declared pack directories
 * and a project directory, then keeping one skill per name. A `Registry` is passed by value
 * through the layering steps, which mostly record sources, and `finalise` does the parsing and
 * merging into a `ResolvedRegistry` for lookup. `from_manifest` runs the whole chain. A skill file
 * that fails to load becomes a warning and is skipped, while a bad bundled document, a declared
 * pack that is not a directory, or a directory that cannot be opened fails the whole build.
 */
#include "server/registry.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "server/builtin_skills.h"
#include "server/events.h"
#include "server/yaml_text.h"

namespace corvane::server::skills {
namespace {

// The NUL test comes first because `stat` reads a C string and would otherwise check the shorter
// path before the NUL. Symbolic links are followed, and a failing `stat` counts as "not a
// directory".
bool is_dir(const std::filesystem::path& p) {
  struct stat st {};
  return p.native().find('\0') == std::string::npos && ::stat(p.c_str(), &st) == 0 &&
         S_ISDIR(st.st_mode);
}

// True when `name` has the extension "md" exactly (a name that only begins
// with a dot has none).
bool md_entry(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  // The `npos` test must precede `substr`: `npos + 1` wraps to 0, so a file named just "md" would
  // otherwise match. "a.md" passes; ".md", "a.MD" and "a.md.bak" do not.
  return dot != std::string_view::npos && dot != 0 && name.substr(dot + 1) == "md";
}

// Lets `unique_ptr` close the stream on each return path; it does not call the deleter for a null
// pointer, so a failed `opendir` never reaches `closedir`.
struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

}  // namespace

std::vector<std::string> ResolvedRegistry::skill_names() const {
  std::vector<std::string> names;
  names.reserve(skills_.size());
  for (const auto& [name, skill] : skills_) names.push_back(name);
  // Sorted by bytes, so the result does not depend on the map's iteration order.
  std::sort(names.begin(), names.end());
  return names;
}

// Returns null for an unknown name. The shared pointer keeps a found skill alive even after the
// registry is gone.
std::shared_ptr<const Skill> ResolvedRegistry::get(std::string_view name) const {
  if (skills_.empty()) return nullptr;
  auto it = skills_.find(std::string(name));
  return it == skills_.end() ? nullptr : it->second;
}

std::string format_provenance(const Provenance& p) {
  switch (p.kind) {
    case Provenance::Kind::project:
      return "project";
    case Provenance::Kind::domain_pack:
      return "pack:" + display(p.pack_dir);
    case Provenance::Kind::bundled:
      return "bundled";
  }
  // Reached only if `kind` holds a value outside the enumerators.
  return {};
}

std::filesystem::path project_skills_dir(const std::filesystem::path& manifest_path) {
  const std::filesystem::path name = manifest_path.filename();
  // The stem keeps its bytes, so a manifest whose name is not UTF-8 still
  // finds the directory beside it.
  std::string stem =
      (name.empty() || name == "." || name == "..") ? "manifest" : name.stem().native();
  // "conf/foo_mcp.yaml" gives "conf/foo_mcp.skills"; the whole stem is kept, including "_mcp".
  return manifest_path.parent_path() / (stem + ".skills");
}

// Absolute paths are taken as they are, "~/x" goes under `HOME`, and the rest is joined to the
// manifest's directory, so "packs/a" declared in "/srv/m.yaml" becomes "/srv/packs/a". With `HOME`
// unset, "~/x" is treated as an ordinary relative path.
std::filesystem::path resolve_skill_path(std::string_view declared,
                                         const std::filesystem::path& manifest_dir) {
  const std::filesystem::path p{std::string(declared)};
  if (p.is_absolute()) return p;
  if (declared.size() >= 2 && declared.starts_with("~/")) {
    if (const char* home = std::getenv("HOME"))
      return std::filesystem::path(home) / std::string(declared.substr(2));
  }
  return manifest_dir / p;
}

std::expected<std::pair<std::vector<Skill>, std::vector<ParseWarning>>, SkillError>
load_skills_from_dir(const std::filesystem::path& dir, const Provenance& provenance) {
  std::pair<std::vector<Skill>, std::vector<ParseWarning>> out;
  // A missing directory is an empty layer here, not an error; `layer_dirs` has already rejected
  // declared packs that are absent.
  if (!is_dir(dir)) return out;
  std::unique_ptr<DIR, DirCloser> d(::opendir(dir.c_str()));
  if (!d) return std::unexpected(SkillError::io(dir, std::strerror(errno)));
  for (;;) {
    // `readdir` returns null both at the end and on failure, and leaves `errno` alone at the end,
    // so it must be cleared before each call to tell the two apart.
    errno = 0;
    const dirent* e = ::readdir(d.get());
    if (!e) {
      if (errno != 0) {
        // The stream cannot go on after a failed read; what was listed stays.
        const std::string err = std::strerror(errno);
        if (events::enabled(events::Level::warning))
          events::emit(events::Level::warning, EVENT_TARGET,
                       "failed to read directory entry; skipping",
                       {{"dir", display(dir)}, {"error", err}});
        out.second.push_back(ParseWarning{dir, "failed to read directory entry: " + err});
      }
      break;
    }
    const std::string_view name = e->d_name;
    if (name == "." || name == ".." || !md_entry(name)) continue;
    std::filesystem::path path = dir / std::string(name);
    auto skill = load_skill_from_file(path, provenance);
    if (!skill) {
      std::string err = skill.error().display();
      if (events::enabled(events::Level::warning))
        events::emit(events::Level::warning, EVENT_TARGET, "failed to load skill; skipping",
                     {{"path", display(path)}, {"error", err}});
      // Moves `path` and `err`, so this has to follow the event that reads them.
      out.second.push_back(ParseWarning{std::move(path), std::move(err)});
      continue;
    }
    out.first.push_back(std::move(*skill));
  }
  return out;
}

// Only adds the texts; whether they are parsed at all is decided by `bundled_enabled` in
// `finalise`.
Registry Registry::merge_framework_defaults(Registry r) {
  for (const BundledDocument& doc : bundled_documents())
    r.bundled.emplace_back(std::string(doc.key), std::string(doc.text));
  return r;
}

Registry Registry::auto_detect_project_layer(Registry r,
                                             const std::filesystem::path& manifest_path) {
  std::filesystem::path dir = project_skills_dir(manifest_path);
  if (is_dir(dir)) r.project = std::move(dir);
  return r;
}

std::expected<Registry, SkillError> Registry::layer_dirs(
    Registry r, const manifest::SkillsSource& skills, const std::filesystem::path& manifest_path) {
  // Disabling skills drops the bundled layer and adds no packs, but a project directory already
  // recorded in `r` stays and is still loaded.
  if (!skills.enabled) {
    r.bundled_enabled = false;
    return r;
  }
  const std::filesystem::path manifest_dir = manifest_path.parent_path();
  for (const manifest::SkillSource& s : skills.sources) {
    if (s.kind == manifest::SkillSource::Kind::bundled) {
      r.bundled_enabled = true;
      continue;
    }
    std::filesystem::path resolved = resolve_skill_path(s.path, manifest_dir);
    if (!is_dir(resolved))
      return std::unexpected(SkillError::path_not_found(s.path, std::move(resolved)));
    // Packs are kept in declared order, which `finalise` relies on when it walks them backwards.
    r.domain_packs.emplace_back(std::move(resolved), s.path);
  }
  return r;
}

std::expected<ResolvedRegistry, SkillError> Registry::finalise(Registry r) {
  std::vector<Skill> bundled;
  if (r.bundled_enabled) {
    for (const auto& [key, text] : r.bundled) {
      auto parsed = parse_skill(text, std::filesystem::path("<bundled:" + key + ">"));
      if (!parsed)
        return std::unexpected(SkillError::bundled_malformed(key, parsed.error().display()));
      // The key must equal the name in the frontmatter, since the merge below goes by the
      // frontmatter name alone. The check has to run before the frontmatter is moved into the
      // `Skill`.
      if (parsed->first.name != key)
        return std::unexpected(SkillError::bundled_malformed(
            key, "frontmatter name " + yaml_text::quoted(parsed->first.name) +
                     " does not match the bundled key " + yaml_text::quoted(key)));
      bundled.push_back(
          Skill{std::move(parsed->first), std::move(parsed->second), Provenance::bundled()});
    }
  }

  std::vector<ParseWarning> warnings;
  std::vector<std::vector<Skill>> packs;
  for (const auto& [dir, declared] : r.domain_packs) {
    auto loaded = load_skills_from_dir(dir, Provenance::domain_pack(dir));
    if (!loaded) return std::unexpected(std::move(loaded.error()));
    packs.push_back(std::move(loaded->first));
    for (auto& w : loaded->second) warnings.push_back(std::move(w));
  }
  std::vector<Skill> project;
  if (r.project) {
    auto loaded = load_skills_from_dir(*r.project, Provenance::project());
    if (!loaded) return std::unexpected(std::move(loaded.error()));
    project = std::move(loaded->first);
    for (auto& w : loaded->second) warnings.push_back(std::move(w));
  }

  // Insertion order makes the precedence: later insertions replace earlier
  // ones, so the first declared pack is inserted last of the packs.
  const bool trace_layers = events::enabled(events::Level::info);
  ResolvedRegistry::SkillMap map;
  std::unordered_map<std::string, std::vector<std::string>> candidates;
  auto insert = [&](Skill&& s) {
    // Copied before `s` is moved into the shared object, because it is still needed as the key.
    std::string name = s.frontmatter.name;
    if (trace_layers) candidates[name].push_back(format_provenance(s.provenance));
    map.insert_or_assign(std::move(name), std::make_shared<const Skill>(std::move(s)));
  };
  for (Skill& s : bundled) insert(std::move(s));
  // With packs A and B declared in that order and a skill "x" in both and in the bundled set, the
  // insertions run bundled, B, A, so A's "x" wins unless the project layer also has one.
  for (auto it = packs.rbegin(); it != packs.rend(); ++it)
    for (Skill& s : *it) insert(std::move(s));
  for (Skill& s : project) insert(std::move(s));

  if (trace_layers) {
    for (const auto& [name, list] : candidates) {
      // Candidates are listed from lowest to highest precedence, so the last one is the winner.
      if (list.size() < 2) continue;
      std::vector<std::string_view> views(list.begin(), list.end());
      events::emit(events::Level::info, EVENT_TARGET, "skill resolved across multiple layers",
                   {{"skill", name},
                    {"candidates", yaml_text::quoted_list(views)},
                    {"winner", format_provenance(map.at(name)->provenance)}});
    }
  }

  // Counted after the merge, so replaced skills add nothing. Going over the limit only emits a
  // warning; no body is cut or dropped.
  std::size_t total = 0;
  for (const auto& [name, skill] : map) total += skill->body.size();
  if (total > TOTAL_BODY_LIMIT && events::enabled(events::Level::warning))
    events::emit(events::Level::warning, EVENT_TARGET,
                 "total resolved skill body size exceeds session limit; consider trimming or "
                 "splitting skills",
                 {{"total_bytes", std::to_string(total)},
                  {"limit", std::to_string(TOTAL_BODY_LIMIT)},
                  {"skill_count", std::to_string(map.size())}});

  return ResolvedRegistry(std::move(warnings), std::move(map), std::move(r.evaluator));
}

std::expected<ResolvedRegistry, SkillError> Registry::from_manifest(
    const std::filesystem::path& manifest_path, bool include_bundled) {
  auto m = manifest::load(manifest_path);
  if (!m)
    return std::unexpected(SkillError::manifest_load(manifest_path, std::move(m.error().message)));
  Registry r;
  if (include_bundled) r = merge_framework_defaults(std::move(r));
  r = auto_detect_project_layer(std::move(r), manifest_path);
  auto layered = layer_dirs(std::move(r), m->skills, manifest_path);
  if (!layered) return std::unexpected(std::move(layered.error()));
  return finalise(std::move(*layered));
}

}  // namespace corvane::server::skills
