// The skills side below what Python sees: the diagnostic events, the fields
// of the front matter and of the manifest that the Python classes do not
// copy, and the YAML-to-JSON conversion of manifest sections.
#include "server/skills.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "server/events.h"
#include "server/manifest.h"
#include "server/registry.h"

namespace corvane::server {
namespace {

namespace fs = std::filesystem;

// A directory of its own for each instance, removed with its contents on destruction, so files of
// one test cannot show up as skills of another.
class TempDir {
 public:
  TempDir() {
    // mkdtemp writes the final name over the X's in place, so the template has to be a mutable
    // string.
    std::string tmpl = (fs::temp_directory_path() / "corvane-skills-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Creates the parent directories first, since ofstream does not. The stream is a temporary, closed
// at the end of its statement, so the file is complete when this returns. Binary mode keeps the
// byte counts exact for the size tests.
void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Smallest skill text the loader accepts here: both required fields, then the body. For the name
// "a" the part before the body is 31 bytes.
std::string doc(const std::string& name, const std::string& body = "body\n") {
  return "---\nname: " + name + "\ndescription: d\n---\n" + body;
}

// Collects the events of one test; the filter is off again afterwards.
class Recorder {
 public:
  // The receiver is shared by the whole process and captures `this`, so a Recorder must stay where
  // it was built and a second one would replace it.
  Recorder() {
    events::set_receiver([this](const events::Event& e) {
      // One line per event: the message, then " name=value" for each field in the order given.
      std::string line = std::string(e.message);
      for (const auto& f : e.fields) line += " " + f.name + "=" + f.value;
      lines.push_back(line);
    });
  }
  // Runs before `lines` is destroyed, so no event can reach a dead vector.
  ~Recorder() { events::set_receiver({}); }
  std::vector<std::string> lines;
};

// Holds only while no Recorder is alive in the process.
TEST(Events, OffWithoutReceiver) {
  EXPECT_FALSE(events::enabled(events::Level::error));
  EXPECT_FALSE(events::enabled(events::Level::trace));
}

// The limit applies to the whole file, front matter included: the 31-byte head plus 4065 bytes of
// body gives 4096 and stays quiet, one byte more warns.
TEST(Events, SoftLimitWarnsAboveExactly4096Bytes) {
  TempDir t;
  const std::string head = doc("a", "");
  write(t.path() / "quiet.md", head + std::string(4096 - head.size(), 'x'));
  write(t.path() / "loud.md", head + std::string(4097 - head.size(), 'x'));
  Recorder rec;
  ASSERT_TRUE(skills::load_skill_from_file(t.path() / "quiet.md", skills::Provenance::project()));
  EXPECT_TRUE(rec.lines.empty());
  ASSERT_TRUE(skills::load_skill_from_file(t.path() / "loud.md", skills::Provenance::project()));
  ASSERT_EQ(rec.lines.size(), 1u);
  EXPECT_EQ(rec.lines[0], "skill exceeds the soft size limit; consider splitting path=" +
                              (t.path() / "loud.md").string() + " bytes=4097 soft_limit=4096");
}

// In the list, `true` stands for the bundled skills and the other entries are pack directories
// relative to the manifest. The project layer is not listed: it is the directory named after the
// manifest with ".skills". Candidates run from lowest to highest priority, so the pack listed
// first comes last and wins, and project beats bundled.
TEST(Events, LayerCandidatesInInsertionOrder) {
  TempDir t;
  write(t.path() / "a" / "foo.md", doc("foo"));
  write(t.path() / "b" / "foo.md", doc("foo"));
  write(t.path() / "app_mcp.skills" / "grep.md", doc("grep"));
  write(t.path() / "app_mcp.yaml", "skills: [true, a, b]\n");
  Recorder rec;
  auto reg = skills::Registry::from_manifest(t.path() / "app_mcp.yaml", true);
  ASSERT_TRUE(reg) << reg.error().display();
  // The test does not depend on which skill is reported first; sorting puts foo before grep.
  std::sort(rec.lines.begin(), rec.lines.end());
  const std::string a = (t.path() / "a").string(), b = (t.path() / "b").string();
  const std::vector<std::string> want = {
      "skill resolved across multiple layers skill=foo candidates=[\"pack:" + b +
          "\", \"pack:" + a + "\"] winner=pack:" + a,
      "skill resolved across multiple layers skill=grep candidates=[\"bundled\", \"project\"] "
      "winner=project"};
  EXPECT_EQ(rec.lines, want);
}

TEST(Events, TotalBodySizeWarnsAbove65536) {
  for (std::size_t total : {65536u, 65537u}) {
    // A fresh directory for each total, so the files of the first round do not count in the
    // second.
    TempDir t;
    // Five bodies of up to 13108 bytes (under the hard limit with the head).
    std::size_t left = total;
    for (int i = 0; left > 0; ++i) {
      // 65536 gives five bodies of 13000 bytes and a sixth of 536, or 537 for the larger total,
      // hence skill_count=6. Only bodies are counted, not their heads.
      const std::size_t n = std::min<std::size_t>(left, 13000);
      write(t.path() / "m_mcp.skills" / ("s" + std::to_string(i) + ".md"),
            doc("s" + std::to_string(i), std::string(n, 'x')));
      left -= n;
    }
    // An empty manifest is enough: the skills directory beside it is found by name.
    write(t.path() / "m_mcp.yaml", "");
    Recorder rec;
    auto reg = skills::Registry::from_manifest(t.path() / "m_mcp.yaml", false);
    ASSERT_TRUE(reg);
    std::vector<std::string> totals;
    // The 13000-byte bodies each pass the soft limit and warn on their own, so `lines` is not
    // empty even at 65536.
    for (const auto& l : rec.lines)
      if (l.starts_with("total resolved")) totals.push_back(l);
    if (total == 65536) {
      EXPECT_TRUE(totals.empty());
    } else {
      ASSERT_EQ(totals.size(), 1u);
      EXPECT_EQ(totals[0],
                "total resolved skill body size exceeds session limit; consider trimming or "
                "splitting skills total_bytes=65537 limit=65536 skill_count=6");
    }
  }
}

// The text is passed in directly and "x.md" only labels errors. An unknown key, even a nested one,
// does not fail the parse, and a list key without a value gives an empty list.
TEST(Frontmatter, FieldsPythonDoesNotSee) {
  auto r = skills::parse_skill(
      "---\nname: n\ndescription: d\napplies_to:\n  corvane: \">=0.3.35\"\n  other: 1.0\n"
      "references_arguments: [grep.pattern, ~, null, '']\nreferences_properties:\n"
      "unknown: {deep: [1, 2]}\n---\n",
      "x.md");
  ASSERT_TRUE(r) << r.error().display();
  const auto& fm = r->first;
  ASSERT_TRUE(fm.applies_to);
  EXPECT_EQ(fm.applies_to->at("corvane"), ">=0.3.35");
  EXPECT_EQ(fm.applies_to->at("other"), "1.0");  // as written, not as a number
  EXPECT_EQ(fm.references_arguments, (std::vector<std::string>{"grep.pattern", "~", "null", ""}));
  EXPECT_TRUE(fm.references_properties.empty());
}

// Plain scalars stay text: 007 keeps its zeros, and null, ~ and True are strings. Only a value
// that is not there at all counts as missing.
TEST(Frontmatter, ScalarsAsWritten) {
  auto r = skills::parse_skill("---\nname: 007\ndescription: null\n---\n", "x.md");
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->first.name, "007");
  EXPECT_EQ(r->first.description, "null");
  auto tilde = skills::parse_skill("---\nname: ~\ndescription: True\n---\n", "x.md");
  ASSERT_TRUE(tilde);
  EXPECT_EQ(tilde->first.name, "~");
  EXPECT_EQ(tilde->first.description, "True");
  // An empty value followed by a key spelled like null stays empty.
  auto empty = skills::parse_skill("---\ndescription:\nnull: x\nname: a\n---\n", "x.md");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().display(),
            "skill at x.md is missing required frontmatter field `description`");
}

TEST(Manifest, RecordsAndJsonSections) {
  TempDir t;
  write(t.path() / "m_mcp.yaml",
        "source_roots: [a, b]\n"
        "tools:\n"
        "  - {name: q, cypher: \"\\n MATCH (n) RETURN n\\n\", parameters: {z: 1, a: [true, ~, 2.5, "
        "x]}}\n"
        "  - {name: p, python: t.py, function: run, rename: ignored}\n"
        "  - {bundled: grep, hidden: true, rename: search}\n"
        "embedder: {module: m, class: C}\n"
        "workspace: {kind: local, root: /r, watch: true, applies_to: [' ./tests ', '..x']}\n"
        "extensions: {b: {c: 0x1f}, a: -3}\n"
        "skills: [true, p1, p2]\n");
  auto m = manifest::load(t.path() / "m_mcp.yaml");
  ASSERT_TRUE(m) << m.error().message;
  EXPECT_EQ(m->source_roots, (std::vector<std::string>{"a", "b"}));
  ASSERT_EQ(m->tools.size(), 3u);
  // std::get throws if the entry was read as another kind of tool, so it also checks the choice
  // made from the keys cypher, python and bundled.
  const auto& q = std::get<manifest::CypherTool>(m->tools[0]);
  EXPECT_EQ(q.cypher, "\n MATCH (n) RETURN n\n");
  // Unlike front matter, manifest sections are typed on conversion: ~ becomes null and 2.5 a
  // number. Keys come out sorted, so `a` precedes `z` although written after it.
  EXPECT_EQ(q.parameters_json, R"({"a":[true,null,2.5,"x"],"z":1})");
  EXPECT_EQ(std::get<manifest::PythonTool>(m->tools[1]).function, "run");
  const auto& o = std::get<manifest::BundledTool>(m->tools[2]);
  EXPECT_TRUE(o.hidden);
  EXPECT_EQ(o.rename, "search");
  // A section without further keys gives an empty JSON object, not an empty string.
  EXPECT_EQ(m->embedder->kwargs_json, "{}");
  // Spaces and the leading "./" are dropped, while "..x" is kept as a plain name that merely
  // begins with two dots.
  EXPECT_EQ(std::get<std::vector<std::string>>(*m->workspace->applies_to),
            (std::vector<std::string>{"tests", "..x"}));
  // The hexadecimal 0x1f is read as an integer and written in decimal, 31.
  EXPECT_EQ(m->extensions_json, R"({"a":-3,"b":{"c":31}})");
  ASSERT_EQ(m->skills.sources.size(), 3u);
  EXPECT_EQ(m->skills.sources[0].kind, manifest::SkillSource::Kind::bundled);
  EXPECT_EQ(m->skills.sources[2].path, "p2");
}

TEST(Manifest, ConversionFailuresNameTheManifestPlaceholder) {
  TempDir t;
  // "? [a]" is YAML's explicit key form with a list as the key, which a JSON object cannot hold,
  // so the whole load fails.
  write(t.path() / "m_mcp.yaml", "extensions:\n  ? [a]\n  : b\n");
  auto m = manifest::load(t.path() / "m_mcp.yaml");
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().path, "<manifest>");
  EXPECT_EQ(m.error().message, "yaml→json conversion failed: key must be a string");
}

}  // namespace
}  // namespace corvane::server
