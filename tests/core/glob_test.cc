// Tests of the glob compiler on its own (matching against git's own
// matcher, parse errors, the override globs' errors as the walk reports
// them) and of the built-in type table.
#include "walk/glob.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "walk/types.h"
#include "walk_fixture.h"

namespace {

using namespace walk_test;
namespace glob = corvane::walk::glob;

// ---------------------------------------------------------------------------
// Matching, against git's matcher

struct GlobCase {
  // Used twice: as the line of a .gitignore for git and as the text given to the glob compiler.
  const char* pattern;
  // Relative to the repository root and without a trailing slash, even for a directory; the slash
  // is added for git alone.
  const char* path;
  // Decides whether a pattern ending in a slash can match: "d/" is tried against "d" both as a
  // directory and as a file.
  bool is_dir;
};

// Each pattern is put to git and to GlobSet, and the two answers must agree. The table has no
// expected column because git's answer at run time is the expectation, so a new row needs just a
// pattern, a path and its kind.
TEST_F(WalkerTest, GlobMatchesGitCheckIgnore) {
  const std::vector<GlobCase> cases = {
      {"*.c", "a/b.c", false},
      {"a/*.c", "a/b/c.c", false},
      {"a/**/c", "a/c", false},
      {"a/**/c", "a/x/y/c", false},
      {"**/x", "p/q/x", false},
      {"x/**", "x/y/z", false},
      {"x/**", "x", false},
      {"a**b", "axxb", false},
      {"a**b", "a/b", false},
      {"?", "a/b", false},
      {"[!a]", "b", false},
      {"[!a]", "a", false},
      {"[a-]", "-", false},
      {"[]-]", "]", false},
      {"[[:upper:]]x", "Ax", false},
      {"[[:upper:]]x", "ax", false},
      {"\\*", "*", false},
      {"\\*", "x", false},
      {"d/", "d", true},
      {"d/", "d", false},
      {"/d", "e/d", false},
      {"*", "any", false},
      {"**", "a/b", false},
      {"a/*", "a/b", true},
      {"[[:punct:]]", "!", false},
      {"[a-c-e]", "-", false},
      {"[a-c-e]", "d", false},
      {"*[", "x[", false},
      {"{a,b}", "a", false},
      {"\\ ", " ", false},
      {"x\\", "x", false},
      {"[a", "[a", false},
      {"[[:nope:]]", "n", false},
      {"[[:space:]]", "\v", false},
      {"[[:space:]]", "\f", false},
      {"[[:space:]]", "\t", false},
      {"foo**/bar", "foo/x/bar", false},
      {"foo**/bar", "foobar", false},
      {"x/a**", "x/ab/c", false},
      {"a/**\\/b", "a/c/d/b", false},
      {"a/**\\/b", "a/b", false},
      {"**/**/x", "p/q/x", false},
      {"**/**/x", "x", false},
      {"**/**", "a/b", false},
      {"a/**/**/c", "a/x/y/c", false},
      {"a/**/**/c", "a/c", false},
      {"a/**/**", "a/b/c", false},
      {"a/**/**", "b/c", false},
  };
  fs::path r = repo();
  for (const GlobCase& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.path);
    write(r / ".gitignore", std::string(c.pattern) + "\n");
    if (c.is_dir) {
      // The directory must exist for this row alone and is removed at the end of it. Otherwise the
      // next row, which tries "d/" against "d" as a file, would find a directory there.
      fs::create_directories(r / c.path);
    }
    std::string q = std::string(c.path) + (c.is_dir ? "/" : "");
    // --no-index keeps git from consulting its index, and -q leaves the exit status as the result,
    // which echo prints. The path stands in single quotes so that the shell leaves "*" and
    // backslashes alone; a path in the table must therefore not contain a single quote.
    std::string out = run("cd " + r.string() + " && git check-ignore -q --no-index -- '" + q +
                          "' >/dev/null 2>&1; echo $?");
    // Status 0 means ignored. Another status, including one for a git failure, counts as not
    // ignored. The output ends in a line feed, hence the prefix test.
    bool git_ignores = out.starts_with("0");
    auto pats = glob::parse_ignore_text(std::string(c.pattern) + "\n");
    auto set = glob::GlobSet::build(pats);
    ASSERT_TRUE(set);
    std::string_view path = c.path;
    // The part after the last slash, or the whole path if there is none: "a/b.c" gives "b.c" and
    // "x" stays "x".
    std::string_view name =
        path.substr(path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1);
    // Only the final component is matched here; parents are the walk's job.
    int m = set->last_match(path, name, c.is_dir);
    // last_match gives the index of the deciding pattern, negative when none matched. A match on a
    // negated pattern means the path is kept, so it does not count as ignored.
    bool ours = m >= 0 && !set->negated(m);
    EXPECT_EQ(ours, git_ignores);
    if (c.is_dir) fs::remove_all(r / c.path);
  }
}

// ---------------------------------------------------------------------------
// Errors

// Malformed globs: an error with the strict syntax of the overrides; with
// git's, a glob that matches nothing, except a reversed range, which like
// git keeps the class's other members ("[z-a]" matches "z").
TEST(Glob, ParseErrors) {
  struct Case {
    const char* glob;
    // Compared in full, so the quotes and the class name inside the message are part of what is
    // tested.
    const char* error;
    bool lenient_matches_nothing;
  };
  // A backslash at the end is reported by where it stands: after "a" it is a dangling escape, but
  // inside "[a" the class is still open, and that is the error given.
  const std::vector<Case> cases = {
      {"[ab", "unclosed character class; missing ']'", true},
      {"{a,b", "unclosed alternate group; missing '}'", true},
      {"{a,{b}}", "nested alternate groups are not allowed", true},
      {"a\\", "dangling '\\'", true},
      {"[z-a]", "invalid range; 'z' > 'a'", false},
      {"[[:nope:]]", "unknown character class name 'nope'", true},
      {"[a\\", "unclosed character class; missing ']'", true},
      {"[[:alpha:", "unclosed character class; missing ']'", true},
  };
  // Alternates are on in both parses, so braces are read as groups each time and strictness is the
  // one setting that differs.
  const glob::Syntax strict{.alternates = true, .strict = true};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.glob);
    auto p = glob::parse_line(c.glob, strict);
    ASSERT_FALSE(p.has_value());
    EXPECT_EQ(p.error(), c.error);
    // The lenient result has two layers: the outer one says that parsing raised no error, the
    // inner optional is empty when the glob can match nothing. The reversed range is the row where
    // the inner one holds a pattern.
    auto lenient = glob::parse_line(c.glob, {.alternates = true});
    ASSERT_TRUE(lenient.has_value());
    EXPECT_EQ(!lenient->has_value(), c.lenient_matches_nothing);
  }
}

// The override globs' errors as the walk reports them: the glob at fault
// and the compiler's own text, for each caller to word.
TEST_F(WalkerTest, GlobErrors) {
  fs::path d = tmp_ / "d";
  // The directory stays empty, so the errors below come from compiling the globs and not from a
  // file found.
  fs::create_directories(d);
  std::vector<std::string> roots{d.string()};
  // Walks with g as the sole override glob and returns the error, or nullopt when the walk
  // succeeds.
  auto err = [&](std::string g) -> std::optional<WalkError> {
    std::vector<std::string> globs{g};
    WalkOptions o;
    o.roots = roots;
    o.globs = globs;
    auto r = walk_sequential(o);
    if (r) return std::nullopt;
    return r.error();
  };
  // The texts equal those of the parser test above: the walk has to hand the compiler's message on
  // unchanged.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"[ab", "unclosed character class; missing ']'"},
      {"{a,b", "unclosed alternate group; missing '}'"},
      {"{a,{b}}", "nested alternate groups are not allowed"},
      {"a\\", "dangling '\\'"},
      {"[z-a]", "invalid range; 'z' > 'a'"},
      {"[[:nope:]]", "unknown character class name 'nope'"},
  };
  for (const auto& [g, text] : cases) {
    SCOPED_TRACE(g);
    auto e = err(g);
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->kind, WalkError::Kind::InvalidGlob);
    // The subject is the glob exactly as passed in, with its backslash or open bracket, and the
    // detail does not repeat it.
    EXPECT_EQ(e->subject, g);
    EXPECT_EQ(e->detail, text);
  }
  // The counterpart to the table: a valid glob that matches nothing in the empty directory is no
  // error.
  EXPECT_FALSE(err("src/**/*.rs").has_value());
}

// ---------------------------------------------------------------------------
// The type table

TEST(FileTypes, TableIsSortedAndSearchable) {
  auto t = file_types();
  // Asserted first, because the loop below would pass without comparing anything on an empty
  // table.
  ASSERT_GT(t.size(), 100u);
  // Strictly ascending, so two rows with the same name fail as well as two in the wrong order.
  for (std::size_t i = 1; i < t.size(); ++i) EXPECT_LT(t[i - 1].name, t[i].name);
  const FileType* c = find_file_type("c");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->globs[0], "*.[chH]");
  // Lookup is case-sensitive, and an empty name finds no row.
  EXPECT_EQ(find_file_type("C"), nullptr);
  EXPECT_EQ(find_file_type(""), nullptr);
}

// Every glob of every type compiles, so no row can make a type filter fail.
TEST(FileTypes, EveryGlobCompiles) {
  for (const FileType& t : file_types()) {
    SCOPED_TRACE(std::string(t.name));
    ASSERT_FALSE(t.globs.empty());
    std::vector<glob::Pattern> pats;
    for (std::string_view g : t.globs) {
      // Alternates stay off here, unlike in the error tests.
      auto p = glob::parse_line(g, {.strict = true});
      // Both layers are checked: the glob parses, and it is not one that matches nothing.
      ASSERT_TRUE(p && *p) << g;
      // The set is built from name_glob; the pattern parsed above serves as a check alone.
      pats.push_back(glob::name_glob(g));
    }
    EXPECT_TRUE(glob::GlobSet::build(pats).has_value());
  }
}

TEST(FileTypes, RowsHoldTheirGlobs) {
  // The order within a row counts, since whole vectors are compared.
  const std::vector<std::pair<const char*, std::vector<std::string_view>>> cases = {
      {"agda", {"*.agda", "*.lagda"}},
      {"py", {"*.py"}},
      {"make",
       {"*.mak", "*.mk", "[Gg][Nn][Uu]makefile", "[Gg][Nn][Uu]makefile.am",
        "[Gg][Nn][Uu]makefile.in", "[Mm]akefile", "[Mm]akefile.am", "[Mm]akefile.in"}},
      {"zstd", {"*.zst", "*.zstd"}},
  };
  for (const auto& [name, globs] : cases) {
    const FileType* t = find_file_type(name);
    ASSERT_NE(t, nullptr) << name;
    EXPECT_EQ(std::vector<std::string_view>(t->globs.begin(), t->globs.end()), globs) << name;
  }
  // The exact size: adding or removing a type means changing this number too.
  EXPECT_EQ(file_types().size(), 169u);
}

}  // namespace
