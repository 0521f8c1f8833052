/*
 * Turns a Markdown skill document into a `Skill` and, in the other direction, renders a starter
 * document and puts it on disk. On the reading side `load_skill_from_file` reads with a size cap,
 * `parse_skill` finds the closing delimiter and hands the YAML between the delimiters to a
 * `Decoder`, and the rest of the text becomes the body. Decoder methods report failures as plain
 * strings, which `parse_skill` wraps as `invalid_yaml` with the path. On the writing side
 * `write_skill_template` picks the target path, and `create_whole` publishes the finished text
 * under that name in one step. The functions share no mutable state; failures travel back as
 * `SkillError` values.
 */
#include "server/skills.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <yaml-cpp/yaml.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <set>

#include "server/events.h"
#include "server/read_text.h"
#include "server/yaml_read.h"
#include "server/yaml_text.h"
#include "util/fd.h"
#include "util/utf8.h"

namespace corvane::server::skills {

std::string display(const std::filesystem::path& path) { return util::lossy_utf8(path.native()); }

// ---------------------------------------------------------------------------
// SkillError

SkillError SkillError::io(std::filesystem::path path, std::string error, bool already_exists) {
  // The constructor is private and sets only the kind, so these factories decide what the shared
  // fields mean. `text_` holds something different for each kind, and `display()` has to read it
  // the same way the factory filled it.
  SkillError e(Kind::io);
  e.path_ = std::move(path);
  e.text_ = std::move(error);
  e.already_exists_ = already_exists;
  return e;
}
SkillError SkillError::missing_frontmatter(std::filesystem::path path) {
  SkillError e(Kind::missing_frontmatter);
  e.path_ = std::move(path);
  return e;
}
SkillError SkillError::invalid_yaml(std::filesystem::path path, std::string message) {
  SkillError e(Kind::invalid_yaml);
  e.path_ = std::move(path);
  e.text_ = std::move(message);
  return e;
}
SkillError SkillError::missing_field(std::filesystem::path path, std::string field) {
  SkillError e(Kind::missing_field);
  e.path_ = std::move(path);
  e.text_ = std::move(field);
  return e;
}
SkillError SkillError::too_large(std::filesystem::path path, std::uint64_t size,
                                 std::uint64_t limit) {
  SkillError e(Kind::too_large);
  e.path_ = std::move(path);
  e.size_ = size;
  e.limit_ = limit;
  return e;
}
SkillError SkillError::path_not_found(std::string declared, std::filesystem::path resolved) {
  SkillError e(Kind::path_not_found);
  e.text_ = std::move(declared);
  e.path_ = std::move(resolved);
  return e;
}
SkillError SkillError::bundled_malformed(std::string key, std::string message) {
  SkillError e(Kind::bundled_malformed);
  // The key takes `text_`, so the message needs the separate `detail_`. `path_` stays empty,
  // because a built-in document has no file.
  e.text_ = std::move(key);
  e.detail_ = std::move(message);
  return e;
}
SkillError SkillError::manifest_load(std::filesystem::path path, std::string message) {
  SkillError e(Kind::manifest_load);
  e.path_ = std::move(path);
  e.text_ = std::move(message);
  return e;
}

std::string SkillError::display() const {
  // The qualifier is required: inside the class, plain `display` finds this member function and
  // not the free function that takes a path.
  const std::string p = skills::display(path_);
  switch (kind_) {
    case Kind::io:
      return "skill I/O error at " + p + ": " + text_;
    case Kind::missing_frontmatter:
      return "skill at " + p +
             " is missing the `---` YAML frontmatter delimiter at the start of the file";
    case Kind::invalid_yaml:
      return "skill frontmatter at " + p + " is not valid YAML: " + text_;
    case Kind::missing_field:
      return "skill at " + p + " is missing required frontmatter field `" + text_ + "`";
    case Kind::too_large:
      return "skill at " + p + " is " + std::to_string(size_) + " bytes; exceeds the " +
             std::to_string(limit_) + " byte hard limit";
    case Kind::path_not_found:
      return "skill path " + yaml_text::quoted(text_) + " (resolved to " + p +
             ") does not exist or is not a directory";
    case Kind::bundled_malformed:
      return "bundled skill `" + text_ + "` is malformed: " + detail_;
    case Kind::manifest_load:
      return "manifest load failed at " + p + ": " + text_;
  }
  // Each enumerator returns inside the switch, so this is reached only if `kind_` holds a value
  // outside the enum. Leaving out a `default` lets compilers warn when a new kind has no text.
  return {};
}

// ---------------------------------------------------------------------------
// Front matter decoding

namespace {

using Fail = std::unexpected<std::string>;

// Decodes one YAML front matter into the records, holding the document so
// that null scalars can be given back as written.
class Decoder {
 public:
  explicit Decoder(const yaml_read::Document& doc) : doc_(doc) {}

  // A document without a root yields the default record, not an error; its empty name then makes
  // `parse_skill` report `missing_field`. Exceptions that yaml-cpp throws while the nodes are
  // walked are turned into the same string errors as the decoder's own.
  std::expected<SkillFrontmatter, std::string> run() {
    SkillFrontmatter fm;
    if (!doc_.root()) return fm;
    try {
      if (auto r = frontmatter(*doc_.root(), fm); !r) return Fail(r.error());
    } catch (const YAML::Exception& e) {
      return Fail(e.msg);
    }
    return fm;
  }

 private:
  // Names the node's kind for an error text; a scalar is quoted so that the reader can find the
  // offending value. An undefined node falls under `default` and reads as "null".
  static std::string found(const YAML::Node& n) {
    switch (n.Type()) {
      case YAML::NodeType::Sequence:
        return "a sequence";
      case YAML::NodeType::Map:
        return "a mapping";
      case YAML::NodeType::Scalar:
        return "a scalar " + yaml_text::quoted(n.Scalar());
      default:
        return "null";
    }
  }

  static Fail wrong(const YAML::Node& n, std::string_view expected) {
    return Fail("invalid type: " + found(n) + ", expected " + std::string(expected) +
                yaml_read::at(n));
  }

  // The text of a null scalar as the document spells it: "~", one of the
  // three spellings of null, or "" for an empty value.
  std::string null_text(const YAML::Node& n) const {
    // yaml-cpp keeps no text for a null node, so the spelling is looked up in the source at the
    // node's offset. Without a usable offset the value counts as empty.
    const std::optional<std::size_t> pos = doc_.offset(n);
    const std::string_view src = doc_.text();
    if (!pos || *pos >= src.size()) return {};
    std::string_view s = src.substr(*pos);
    auto skip_blanks = [&] {
      while (!s.empty() && (s[0] == ' ' || s[0] == '\t')) s.remove_prefix(1);
    };
    // Properties (anchor, tag) written before the value.
    while (!s.empty() && (s[0] == '&' || s[0] == '!')) {
      // For `&a ~` this removes `&a`, then the blank, and leaves `~` to be matched below. The loop
      // repeats because an anchor and a tag can both be present.
      while (!s.empty() && s[0] != ' ' && s[0] != '\t' && s[0] != '\n' && s[0] != '\r')
        s.remove_prefix(1);
      skip_blanks();
    }
    for (std::string_view w : {"~", "null", "Null", "NULL"}) {
      if (!s.starts_with(w)) continue;
      std::string_view rest = s.substr(w.size());
      // The word must end here, or a longer word would match by its prefix: at `nullable`, "null"
      // leaves "able", and `a` is not in the set. A directly following colon, as in `null: 1`, is
      // refused here too.
      if (!rest.empty() && std::string_view(" \t\r\n,]}").find(rest[0]) == std::string_view::npos)
        continue;
      while (!rest.empty() && (rest[0] == ' ' || rest[0] == '\t')) rest.remove_prefix(1);
      // Covers a blank before the colon: `null : 1` passes the test above because of the blank,
      // and only after skipping it does the colon show that the word is a key.
      if (!rest.empty() && rest[0] == ':') return {};  // that is the next key, not this value
      return std::string(w);
    }
    return {};
  }

  // Scalars are taken by their text whatever type they look like, so `name: 42` gives "42". A null
  // gives its spelling, so `name: ~` gives "~" while an empty value gives "". Only sequences and
  // mappings are refused.
  std::expected<std::string, std::string> text(const YAML::Node& n) const {
    if (n.IsScalar()) return n.Scalar();
    if (n.IsNull()) return null_text(n);
    return wrong(n, "a string");
  }

  std::expected<std::optional<std::string>, std::string> optional_text(const YAML::Node& n) const {
    // This test must come before `text()`, which would turn `~` into the string "~" instead of an
    // unset value.
    if (n.IsNull()) return std::nullopt;
    auto t = text(n);
    if (!t) return std::unexpected(t.error());
    return std::optional<std::string>(std::move(*t));
  }

  // A null in place of the list means an empty list, but a null inside it is kept as text: `[a,
  // ~]` gives "a" and "~". The first item that is not text fails the whole list.
  std::expected<std::vector<std::string>, std::string> texts(const YAML::Node& n) const {
    std::vector<std::string> out;
    if (n.IsNull()) return out;
    if (!n.IsSequence()) return wrong(n, "a sequence");
    out.reserve(n.size());
    for (const auto& item : n) {
      auto t = text(item);
      if (!t) return std::unexpected(t.error());
      out.push_back(std::move(*t));
    }
    return out;
  }

  // yaml-cpp tags a plain scalar "?" and a quoted one "!", so `true` can be a boolean while
  // `"true"` is refused unless it carries the explicit bool tag. A null is refused as well;
  // leaving the key out is the way to get the default.
  static std::expected<bool, std::string> flag(const YAML::Node& n) {
    if (n.IsScalar() && (n.Tag() == "?" || n.Tag() == "tag:yaml.org,2002:bool"))
      if (auto b = yaml_text::plain_bool(n.Scalar())) return *b;
    return wrong(n, "a boolean");
  }

  // Walks the fields of a struct mapping: `on_field(key, value)` for each
  // key in `fields`, refusing a field given twice; other keys are skipped.
  template <class F>
  std::expected<void, std::string> fields(const YAML::Node& map,
                                          std::initializer_list<std::string_view> names,
                                          F&& on_field) const {
    // The set holds the views from `names`, which point at string literals, not views into the
    // nodes' keys. `on_field` receives the same view.
    std::set<std::string_view> seen;
    for (auto it = map.begin(); it != map.end(); ++it) {
      // Keys that are not scalars are passed over like unknown names. A misspelled required key
      // therefore shows up later as a missing field, not as an unknown one.
      if (!it->first.IsScalar()) continue;
      const std::string& key = it->first.Scalar();
      std::string_view known;
      for (std::string_view n : names)
        if (n == key) known = n;
      if (known.empty()) continue;
      // `insert` reports false on the second sighting, so `name: a` followed by `name: b` fails
      // instead of one value silently winning. Repeated unknown keys never get this far.
      if (!seen.insert(known).second)
        return Fail("duplicate field `" + key + "`" + yaml_read::at(it->first));
      if (auto r = on_field(known, it->second); !r) return r;
    }
    return {};
  }

  // Moves a decoded value into its field, or passes the error on and leaves the field untouched.
  // `T` is deduced from both arguments, so the decoder's result type must match the field type
  // exactly.
  template <class T>
  static std::expected<void, std::string> put(std::expected<T, std::string> v, T& out) {
    if (!v) return std::unexpected(v.error());
    out = std::move(*v);
    return {};
  }

  std::expected<void, std::string> frontmatter(const YAML::Node& n, SkillFrontmatter& fm) const {
    // Fields absent from the mapping keep the defaults of `SkillFrontmatter`; for instance
    // `auto_inject_hint` stays true. Whether the name and description are present is left to
    // `parse_skill`.
    if (!n.IsMap()) return wrong(n, "struct SkillFrontmatter");
    return fields(
        n,
        {"name", "description", "applies_to", "references_tools", "references_arguments",
         "references_properties", "auto_inject_hint", "applies_when"},
        [&](std::string_view key, const YAML::Node& v) -> std::expected<void, std::string> {
          if (key == "name") return put(text(v), fm.name);
          if (key == "description") return put(text(v), fm.description);
          if (key == "applies_to") return put(applies_to(v), fm.applies_to);
          if (key == "references_tools") return put(texts(v), fm.references_tools);
          if (key == "references_arguments") return put(texts(v), fm.references_arguments);
          if (key == "references_properties") return put(texts(v), fm.references_properties);
          if (key == "auto_inject_hint") return put(flag(v), fm.auto_inject_hint);
          // `applies_when` is the one name left at this point. A name added to the list above
          // without its own branch would end up here and be decoded as predicates.
          return put(applies_when(v), fm.applies_when);
        });
  }

  using TextMap = std::map<std::string, std::string>;
  // The keys are free text here, so `fields` and its duplicate check do not apply. Null gives an
  // unset value, whereas `{}` gives a map that is set but empty.
  std::expected<std::optional<TextMap>, std::string> applies_to(const YAML::Node& n) const {
    if (n.IsNull()) return std::nullopt;
    if (!n.IsMap()) return wrong(n, "a map");
    TextMap out;
    for (auto it = n.begin(); it != n.end(); ++it) {
      auto k = text(it->first);
      if (!k) return std::unexpected(k.error());
      auto v = text(it->second);
      if (!v) return std::unexpected(v.error());
      // A repeated key overwrites: `{a: 1, a: 2}` leaves `a` with "2".
      out[std::move(*k)] = std::move(*v);
    }
    return out;
  }

  std::expected<std::optional<AppliesWhen>, std::string> applies_when(const YAML::Node& n) const {
    if (n.IsNull()) return std::nullopt;
    if (!n.IsMap()) return wrong(n, "struct AppliesWhen");
    AppliesWhen w;
    auto r = fields(
        n, {"graph_has_node_type", "graph_has_property", "tool_registered", "extension_enabled"},
        [&](std::string_view key, const YAML::Node& v) -> std::expected<void, std::string> {
          if (key == "graph_has_node_type") {
            // `texts` would turn null into a list that is set but empty. Returning first keeps the
            // predicate unset, so `~` and `[]` remain distinguishable to whoever evaluates it.
            if (v.IsNull()) return {};
            auto l = texts(v);
            if (!l) return std::unexpected(l.error());
            w.graph_has_node_type = std::move(*l);
            return {};
          }
          if (key == "graph_has_property") return put(property(v), w.graph_has_property);
          if (key == "tool_registered") return put(optional_text(v), w.tool_registered);
          return put(optional_text(v), w.extension_enabled);
        });
    if (!r) return std::unexpected(r.error());
    return w;
  }

  std::expected<std::optional<GraphPropertyCheck>, std::string> property(
      const YAML::Node& n) const {
    if (n.IsNull()) return std::nullopt;
    if (!n.IsMap()) return wrong(n, "struct GraphPropertyCheck");
    GraphPropertyCheck c;
    // The flags record that the key was present, which an empty string in the record could not
    // show: `node_type: ""` is accepted, a missing `node_type` is not.
    bool has_type = false, has_prop = false;
    auto r =
        fields(n, {"node_type", "prop_name"},
               [&](std::string_view key, const YAML::Node& v) -> std::expected<void, std::string> {
                 if (key == "node_type") {
                   has_type = true;
                   return put(text(v), c.node_type);
                 }
                 has_prop = true;
                 return put(text(v), c.prop_name);
               });
    if (!r) return std::unexpected(r.error());
    // These checks have to wait until the whole mapping has been walked, since the keys may come
    // in either order. When both are missing, `node_type` is the one reported.
    if (!has_type) return Fail("missing field `node_type`" + yaml_read::at(n));
    if (!has_prop) return Fail("missing field `prop_name`" + yaml_read::at(n));
    return c;
  }

  // Held by reference, so the document must outlive the decoder. The decoded record owns its
  // strings and does not depend on it.
  const yaml_read::Document& doc_;
};

}  // namespace

// The opening delimiter must be the very first bytes, ended by LF or CRLF; even a blank line
// before it gives `missing_frontmatter`. The closing delimiter is the first later line that is
// exactly `---`, so further `---` lines in the body stay part of the body. That also means an
// unindented `---` line inside a YAML value ends the front matter.
std::expected<std::pair<SkillFrontmatter, std::string>, SkillError> parse_skill(
    std::string_view text, const std::filesystem::path& path) {
  std::string_view rest;
  if (text.starts_with("---\n")) {
    rest = text.substr(4);
  } else if (text.starts_with("---\r\n")) {
    rest = text.substr(5);
  } else {
    return std::unexpected(SkillError::missing_frontmatter(path));
  }
  std::size_t from = 0;
  for (;;) {
    const std::size_t at = rest.find("---", from);
    // Also the result when candidates were found but none stood alone on a line, so an unclosed
    // front matter is reported with the same error as an absent one.
    if (at == std::string_view::npos) return std::unexpected(SkillError::missing_frontmatter(path));
    const std::size_t after = at + 3;
    // Position 0 counts as a line start, so a closing delimiter right after the opening one is
    // accepted as an empty front matter, which then fails for its missing name.
    const bool line_start = at == 0 || rest[at - 1] == '\n';
    // Set only when the dashes end the text or are followed directly by a line break, so `----`
    // and `--- ` do not close the front matter. With `name: a`, `description: b`, `---` and `Hi`
    // on LF-ended lines, `at` is 23, `after` is 26 and the body starts at 27.
    std::optional<std::size_t> body_at;
    if (after == rest.size())
      body_at = after;
    else if (rest[after] == '\n')
      body_at = after + 1;
    else if (rest.substr(after, 2) == "\r\n")
      body_at = after + 2;
    if (line_start && body_at) {
      auto doc = yaml_read::load(rest.substr(0, at));
      if (!doc)
        return std::unexpected(SkillError::invalid_yaml(
            path, doc.error().kind == yaml_read::LoadError::Kind::many_documents
                      ? "more than one document in the front matter"
                      : std::move(doc.error().message)));
      auto fm = Decoder(*doc).run();
      if (!fm) return std::unexpected(SkillError::invalid_yaml(path, std::move(fm.error())));
      // Absent, empty and `""` look the same by now and are refused together. The name is checked
      // first, so a document lacking both fields reports only the name.
      if (fm->name.empty()) return std::unexpected(SkillError::missing_field(path, "name"));
      if (fm->description.empty())
        return std::unexpected(SkillError::missing_field(path, "description"));
      return std::pair{std::move(*fm), std::string(rest.substr(*body_at))};
    }
    // Goes on after these three dashes, so the search always advances and ends at the close of the
    // text.
    from = after;
  }
}

std::expected<Skill, SkillError> load_skill_from_file(const std::filesystem::path& path,
                                                      Provenance provenance) {
  // Asking for one byte more than the limit bounds the memory used while still leaving an
  // oversized file recognisable.
  auto file = read_text_file(path, {.keep = HARD_SIZE_LIMIT + 1});
  if (!file) return std::unexpected(SkillError::io(path, std::move(file.error())));
  // Both limits are inclusive: 16384 bytes still load and 16385 do not, and the warning starts at
  // 4097. This check must precede parsing, because the text of a larger file may have been cut.
  if (file->size > HARD_SIZE_LIMIT)
    return std::unexpected(SkillError::too_large(path, file->size, HARD_SIZE_LIMIT));
  // Asking `enabled` first avoids building the field strings when nobody listens. The event comes
  // before parsing, so a file that then fails to parse has already been warned about.
  if (file->size > SOFT_SIZE_LIMIT && events::enabled(events::Level::warning)) {
    events::emit(events::Level::warning, EVENT_TARGET,
                 "skill exceeds the soft size limit; consider splitting",
                 {{"path", display(path)},
                  {"bytes", std::to_string(file->size)},
                  {"soft_limit", std::to_string(SOFT_SIZE_LIMIT)}});
  }
  auto parsed = parse_skill(file->text, path);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  return Skill{std::move(parsed->first), std::move(parsed->second), std::move(provenance)};
}

// ---------------------------------------------------------------------------
// Template

std::string render_skill_template(std::string_view name, std::string_view description) {
  // The front matter, comments included, holds each text as a YAML scalar
  // that reads back as exactly that text; the body holds the name as it is.
  const std::string n(name);
  std::string out;
  // The name appears five times below, three times as a scalar and twice in headings. This is only
  // a hint for the allocation; quoting may make the text longer.
  out.reserve(1024 + 5 * n.size() + description.size());
  out += "---\n";
  out += "name: " + yaml_text::scalar(n) + "\n";
  out += "description: " + yaml_text::scalar(description) + "\n";
  out += "# Optional corvane extension fields (uncomment as needed):\n";
  out += "# applies_to:\n";
  out += "#   corvane: \">=0.3.35\"\n";
  out += "# references_tools:\n";
  out += "#   - " + yaml_text::scalar(n) + "\n";
  out += "# references_arguments:\n";
  // The suffix is joined before the conversion so that any quotes enclose the whole
  // `name.<arg_name>`; appended afterwards, it would stand behind the closing quote.
  out += "#   - " + yaml_text::scalar(n + ".<arg_name>") + "\n";
  out += "# auto_inject_hint: true\n";
  out += "---\n";
  out += "\n";
  out += "# `" + n + "` methodology\n";
  out += "\n";
  out += "## Overview\n";
  out += "\n";
  out += "<TODO: 2\u20133 sentences. What this skill enables, when to reach for it,\n";
  out += "what comes before and after it in the typical workflow.>\n";
  out += "\n";
  out += "## Quick Reference\n";
  out += "\n";
  out += "| Task | Approach |\n";
  out += "|---|---|\n";
  out += "| <TODO: common task A> | <TODO: one-line pattern> |\n";
  out += "| <TODO: common task B> | <TODO: one-line pattern> |\n";
  out += "\n";
  out += "## <TODO: Major topic>\n";
  out += "\n";
  out += "<TODO: concrete prose, code blocks, examples.>\n";
  out += "\n";
  out += "## Common Pitfalls\n";
  out += "\n";
  out += "\u274C <TODO: specific anti-pattern, framed as a behaviour to avoid>\n";
  out += "\n";
  out += "\u2705 <TODO: positive guidance, often a heuristic>\n";
  out += "\n";
  out += "## When `" + n + "` is the wrong tool\n";
  out += "\n";
  out += "- **<TODO: scenario>** \u2014 use <other tool> because <reason>.\n";
  return out;
}

namespace {

// Shared by the early check and the final link step in `write_skill_template`, so callers see one
// message whichever of them finds the file.
constexpr std::string_view EXISTS_TEXT = "destination already exists; delete it before re-running";

// `stat` follows symbolic links, so a dangling link counts as absent. Other failures, such as a
// directory that may not be searched, give false too and surface in the later system calls.
bool exists_following(const std::filesystem::path& p, struct stat* st = nullptr) {
  struct stat local {};
  return ::stat(p.c_str(), st ? st : &local) == 0;
}

// `extension()` is empty for a name that is just `.md`, so such a path does not count as a
// Markdown file. The length test comes first and guards the indexing.
bool has_md_extension(const std::filesystem::path& p) {
  const std::string ext = p.extension().native();
  return ext.size() == 3 && ext[0] == '.' && (ext[1] == 'm' || ext[1] == 'M') &&
         (ext[2] == 'd' || ext[2] == 'D');
}

// Writes all of `text` to `fd`; false with errno set.
bool write_all(int fd, std::string_view text) {
  // `write` may take only part of the text, so the loop drops what was written and continues. An
  // interrupted call is repeated with nothing dropped.
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Makes `target` hold `text` without ever replacing an existing file and
// without a moment in which a reader could see part of it: the text goes
// into an unnamed (or, where the file system has none, a uniquely named)
// file in the target's directory, which is then linked into place by a call
// that fails when the name is taken. Returns 0 or an errno value.
int create_whole(const std::filesystem::path& target, std::string_view text) {
  // A bare file name has no parent, and opening "" would fail. The temporary file must sit in the
  // target's own directory because links and renames do not cross file systems.
  std::filesystem::path dir = target.parent_path();
  if (dir.empty()) dir = ".";
  // A file opened with `O_TMPFILE` has no name, so an error or a crash before the link leaves
  // nothing behind. The mode 0666 is narrowed by the process's umask.
  util::Fd fd(::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
  if (fd) {
    if (!write_all(fd.get(), text)) return errno;
    const std::string proc = "/proc/self/fd/" + std::to_string(fd.get());
    // The `/proc` entry is a symbolic link to the open file; without `AT_SYMLINK_FOLLOW` the call
    // would try to link that entry itself. An existing target name makes it fail with EEXIST.
    if (::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) == 0)
      return 0;
    if (errno != ENOENT) return errno;  // ENOENT: no /proc; fall back below
  } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
    // The three values tested above mean that unnamed files are not supported here, and only those
    // lead to the fallback. Others, such as a refused permission, would fail there as well and are
    // returned at once.
    return errno;
  }

  std::random_device rd;
  std::filesystem::path tmp;
  for (int attempt = 0;; ++attempt) {
    tmp = dir / (".skill-template-" + std::to_string(rd()) + ".tmp");
    fd.reset(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (fd) break;
    // `O_EXCL` guarantees that a file already there is never opened, so a clash just draws a new
    // name. The counter starts at 0 and gives up at 17, which makes 18 tries.
    if (errno != EEXIST || attempt > 16) return errno;
  }
  // The error is saved before `reset()`, since closing the descriptor may change errno.
  int err = write_all(fd.get(), text) ? 0 : errno;
  fd.reset();
  // A plain rename would replace an existing target; the flag makes it fail with EEXIST instead.
  // Success returns directly because the temporary name no longer exists.
  if (err == 0 &&
      ::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
    return 0;
  if (err == 0) {
    err = errno;
    if (err == EINVAL || err == ENOSYS) {  // no RENAME_NOREPLACE here: link, then drop the name
      // `link` also refuses a name that is taken, so the promise not to replace holds here too. It
      // leaves the temporary name in place, which is why success on this path still passes through
      // the `unlink`.
      err = ::link(tmp.c_str(), target.c_str()) == 0 ? 0 : errno;
    }
  }
  ::unlink(tmp.c_str());
  // Holds the first failure; the result of the `unlink` does not alter it.
  return err;
}

}  // namespace

std::expected<std::filesystem::path, SkillError> write_skill_template(
    const std::filesystem::path& dest, std::string_view name, std::string_view description) {
  // The name becomes a file name inside `dest`, so it must be one plain
  // component: no separator or NUL, not a dot segment. An empty `dest` would
  // silently mean the current directory.
  if (dest.empty())
    return std::unexpected(SkillError::io(dest, "destination must not be an empty path"));
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos)
    return std::unexpected(SkillError::io(
        dest, "skill name " + yaml_text::quoted(name) +
                  " must be a single path component (no \"/\" or NUL, not \".\" or \"..\")"));
  // The ending is appended, not substituted, so the name `a.b` gives `a.b.md`.
  const std::string file_name = std::string(name) + ".md";
  std::filesystem::path target;
  struct stat st {};
  // The directory test comes first, so an existing directory called `x.md` receives the file
  // inside it. With the name `foo`, a `dest` of `out` gives `out/foo.md`, while `notes.MD` that is
  // no directory is itself the target and `foo` appears only in the text.
  if (exists_following(dest, &st) && S_ISDIR(st.st_mode))
    target = dest / file_name;
  else if (has_md_extension(dest))
    target = dest;
  else
    target = dest / file_name;

  // A NUL would cut the path short in every system call below.
  if (target.native().find('\0') != std::string::npos)
    return std::unexpected(SkillError::io(target, std::strerror(EINVAL)));
  // Gives the refusal early, before directories are created. It cannot rule out a file appearing
  // afterwards; the link step in `create_whole` does that.
  if (exists_following(target))
    return std::unexpected(SkillError::io(target, std::string(EXISTS_TEXT), true));

  const std::filesystem::path parent = target.parent_path();
  // An empty parent means the current directory, which needs no creating. Directories made here
  // remain if writing the file then fails.
  if (!parent.empty() && !exists_following(parent)) {
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec) return std::unexpected(SkillError::io(parent, ec.message()));
  }
  const int err = create_whole(target, render_skill_template(name, description));
  // Reached when the name was taken after the check above, or when the target is a dangling
  // symbolic link, which that check sees as absent. It sets `already_exists` just as the early
  // refusal does.
  if (err == EEXIST) return std::unexpected(SkillError::io(target, std::string(EXISTS_TEXT), true));
  if (err != 0) return std::unexpected(SkillError::io(target, std::strerror(err)));
  return target;
}

}  // namespace corvane::server::skills
