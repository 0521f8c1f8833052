// Tests of the gitignore-aware walker on real directories, with the real
// `git` as the oracle for ignore rules.
#include "walk/walker.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "walk/glob.h"
#include "walk/types.h"

namespace fs = std::filesystem;
using namespace corvane::walk;

namespace {

std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

void write(const fs::path& p, const std::string& text = "x\n") {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// A temporary folder with its own HOME, so the user's git configuration never
// takes part; removed at the end of the test.
class WalkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/walker_test_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    tmp_ = tmpl;
    home_ = tmp_ / "home";
    fs::create_directories(home_);
    ::setenv("HOME", home_.c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    for (const char* v : {"GIT_DIR", "GIT_WORK_TREE", "GIT_INDEX_FILE", "GIT_CONFIG_GLOBAL"})
      ::unsetenv(v);
  }
  void TearDown() override {
    // Some tests work inside the folder; leave it before removing it.
    (void)::chdir("/");
    std::error_code ec;
    fs::remove_all(tmp_, ec);
  }

  fs::path repo(const std::string& name = "repo") {
    fs::path r = tmp_ / name;
    fs::create_directories(r);
    run("git -C " + r.string() + " init -q 2>&1");
    return r;
  }

  // Files git reports as untracked and not ignored, relative to `dir`.
  static std::set<std::string> git_files(const fs::path& dir) {
    std::string out = run("cd " + dir.string() + " && git ls-files -z --others --exclude-standard");
    std::set<std::string> s;
    std::size_t i = 0;
    while (i < out.size()) {
      std::size_t j = out.find('\0', i);
      if (j == std::string::npos) j = out.size();
      if (j > i) s.insert(out.substr(i, j - i));
      i = j + 1;
    }
    return s;
  }

  // Regular files of the sequential walk of `root`, relative to it.
  static std::set<std::string> walked(const fs::path& root, WalkOptions o = {}) {
    std::vector<std::string> roots{root.string()};
    o.roots = roots;
    auto r = walk_sequential(o);
    EXPECT_TRUE(r.has_value()) << r.error();
    std::set<std::string> s;
    if (!r) return s;
    std::string prefix = root.string() + "/";
    for (auto& p : *r) {
      std::string t = p.string();
      EXPECT_TRUE(t.starts_with(prefix)) << t;
      s.insert(t.substr(prefix.size()));
    }
    return s;
  }

  fs::path tmp_, home_;
};

// ---------------------------------------------------------------------------
// Ignore rules against git

struct GitCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> files;  // path, contents
};

const std::vector<GitCase>& git_cases() {
  static const std::vector<GitCase> cases = {
      {"negation and later lines win",
       {{".gitignore", "*.log\n!keep.log\n*.c\n!*.c\n*.h\n!x.h\n*.h\n"},
        {"a.log", ""},
        {"keep.log", ""},
        {"sub/b.log", ""},
        {"sub/keep.log", ""},
        {"a.c", ""},
        {"x.h", ""},
        {"b.txt", ""}}},
      {"nested gitignore, deeper wins",
       {{".gitignore", "*.tmp\n*.md\nonly_here\n"},
        {"sub/.gitignore", "!x.tmp\n/anchored\n!*.md\n!only_here\n"},
        {"x.tmp", ""},
        {"sub/x.tmp", ""},
        {"sub/y.tmp", ""},
        {"sub/anchored", ""},
        {"sub/deeper/anchored", ""},
        {"anchored", ""},
        {"a.md", ""},
        {"sub/b.md", ""},
        {"sub/deeper/c.md", ""},
        {"only_here", ""},
        {"sub/only_here", ""}}},
      {"anchoring by leading and inner slash",
       {{".gitignore", "/root_only.txt\ndoc/frotz\n/a/b/\nx/*.o\n"},
        {"root_only.txt", ""},
        {"a/root_only.txt", ""},
        {"doc/frotz", ""},
        {"a/doc/frotz", ""},
        {"a/b/c", ""},
        {"z/a/b/c", ""},
        {"x/y.o", ""},
        {"x/sub/y.o", ""},
        {"y.o", ""}}},
      {"double star at start, middle and end",
       {{".gitignore", "**/logs\n**/build.out\nabc/**\na/**/b\nfoo**bar\n**/q/*.z\n"},
        {"logs/1", ""},
        {"deep/er/logs/2", ""},
        {"logsx", ""},
        {"d/build.out", ""},
        {"abc/x/y", ""},
        {"abc.txt", ""},
        {"a/b", ""},
        {"a/x/y/b", ""},
        {"a/xb", ""},
        {"fooXbar", ""},
        {"foo/bar", ""},
        {"m/q/r.z", ""},
        {"q/r.z", ""},
        {"q/s/r.z", ""}}},
      {"directory-only patterns",
       {{".gitignore", "cache/\nlib/gen/\n"},
        {"cache/x", ""},
        {"deep/cache/y", ""},
        {"other/cache", "a file named cache\n"},
        {"lib/gen/z", ""},
        {"src/lib/gen/z", ""}}},
      {"excluded directory cannot be re-included",
       {{".gitignore", "out/\n!out/keep.txt\nbin/*\n!bin/keep.txt\n"},
        {"out/keep.txt", ""},
        {"out/x", ""},
        {"bin/keep.txt", ""},
        {"bin/y", ""}}},
      {"escapes, comments and trailing spaces",
       {{".gitignore", "# comment\n\\#hash\n\\!bang\nspace\\ \ntrail   \n\n   \n"},
        {"#hash", ""},
        {"!bang", ""},
        {"space ", ""},
        {"space", ""},
        {"trail", ""},
        {"comment", ""},
        {"# comment", ""}}},
      {"character classes and question marks",
       {{".gitignore", "[abc].c\n[!x]y.d\n[a-c][[:digit:]].h\n?.q\n[]]z\n"},
        {"a.c", ""},
        {"d.c", ""},
        {"zy.d", ""},
        {"xy.d", ""},
        {"b7.h", ""},
        {"bx.h", ""},
        {"k.q", ""},
        {"kk.q", ""},
        {"]z", ""}}},
      {"everything but one directory, leading spaces, bytes",
       {{".gitignore", "/*\n!/src/\n!.gitignore\n!/keep\nsrc/doc/*.txt\n lead\nsrc/caf?\n"},
        {"top", ""},
        {"other/b", ""},
        {"keep/k", ""},
        {"src/a", ""},
        {"src/doc/x.txt", ""},
        {"src/doc/sub/y.txt", ""},
        {"src/ lead", ""},
        {"src/lead", ""},
        {"src/caf\xe9", ""},
        {"src/cafe\xcc\x81", ""}}},
      {"double star right after a literal start",
       {{".gitignore", "foo**/bar\nx/a**\np/**\\/q\n"},
        {"foo/x/bar", ""},
        {"foobar", ""},
        {"fooq/bar", ""},
        {"foo/x/y/bar", ""},
        {"x/ab/c", ""},
        {"x/b", ""},
        {"p/q", ""},
        {"p/r/s/q", ""}}},
      {"a .git directory that is no repository",
       {{".gitignore", "*.ng\n"}, {"sub/.git/junk", ""}, {"sub/a.ng", ""}, {"sub/b", ""}}},
      {"case-sensitive, CRLF lines and hidden files",
       {{".gitignore", "*.TXT\r\n.secret\r\n"},
        {"a.txt", ""},
        {"b.TXT", ""},
        {".secret", ""},
        {".visible", ""},
        {".config/x", ""}}},
  };
  return cases;
}

TEST_F(WalkerTest, IgnoreRulesMatchGit) {
  for (const GitCase& c : git_cases()) {
    SCOPED_TRACE(c.name);
    fs::path r = repo(std::string("case") + std::to_string(&c - git_cases().data()));
    for (auto& [p, text] : c.files) write(r / p, text);
    EXPECT_EQ(walked(r), git_files(r));
  }
}

TEST_F(WalkerTest, RepositoryExcludeFile) {
  fs::path r = repo();
  write(r / ".git/info/exclude", "*.ex\n/top\n");
  write(r / "a.ex");
  write(r / "top");
  write(r / "sub/top");
  write(r / "keep");
  EXPECT_EQ(walked(r), git_files(r));
  EXPECT_EQ(walked(r), (std::set<std::string>{"keep", "sub/top"}));
}

TEST_F(WalkerTest, GlobalExcludesFromGitconfig) {
  write(home_ / ".gitconfig", "[user]\n\tname = x\n[core]\n\texcludesFile = ~/my ignore\n");
  write(home_ / "my ignore", "*.glob\n");
  // Not used: ~/.gitconfig names the file.
  write(home_ / ".config/git/ignore", "*.xdg\n");
  fs::path r = repo();
  write(r / "a.glob");
  write(r / "b.xdg");
  write(r / "c");
  EXPECT_EQ(walked(r), git_files(r));
  EXPECT_EQ(walked(r), (std::set<std::string>{"b.xdg", "c"}));
}

TEST_F(WalkerTest, GlobalExcludesFromXdgConfig) {
  fs::path xdg = tmp_ / "xdg";
  ::setenv("XDG_CONFIG_HOME", xdg.c_str(), 1);
  write(xdg / "git/config", "[core]\n  excludesfile = \"" + (tmp_ / "ex").string() + "\"\n");
  write(tmp_ / "ex", "*.one\n");
  write(xdg / "git/ignore", "*.two\n");
  fs::path r = repo();
  write(r / "a.one");
  write(r / "b.two");
  write(r / "c");
  EXPECT_EQ(walked(r), git_files(r));
  EXPECT_EQ(walked(r), (std::set<std::string>{"b.two", "c"}));
}

TEST_F(WalkerTest, GlobalExcludesDefaultXdgIgnore) {
  fs::path xdg = tmp_ / "xdg";
  ::setenv("XDG_CONFIG_HOME", xdg.c_str(), 1);
  write(xdg / "git/ignore", "*.two\n/rooted\n");
  fs::path r = repo();
  write(r / "b.two");
  write(r / "rooted");
  write(r / "sub/rooted");
  write(r / "c");
  EXPECT_EQ(walked(r), git_files(r));
  EXPECT_EQ(walked(r), (std::set<std::string>{"c", "sub/rooted"}));
}

// How git reads core.excludesFile out of ~/.gitconfig ("@" stands for the
// home directory). Each case is checked against git itself.
TEST_F(WalkerTest, GlobalExcludesConfigValuesMatchGit) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"empty value names no file", "[core]\n\texcludesfile =\n"},
      {"spaces inside quotes are kept", "[core]\n\texcludesfile = \"@/sp \"\n"},
      {"a tab between words is one space", "[core]\n\texcludesfile = @/ign\t2\n"},
      {"continued line", "[core]\n\texcludesfile = @/ig\\\nn\n"},
      {"escaped quote", "[core]\n\texcludesfile = @/q\\\"\n"},
      {"later value wins", "[core]\n\texcludesfile = @/ign\n\texcludesfile = @/ign 2\n"},
      {"any case of section and key", "[CORE]\n\tExcludesFile = @/ign\n"},
      {"a subsection is another section", "[core \"x\"]\n\texcludesfile = @/ign\n"},
      {"comment after a quoted value", "[core]\n\texcludesfile = \"@/ign\" ; note\n"},
      {"key on the header line", "[core] excludesfile = @/ign\n"},
      {"relative path, from the top of the work tree", "[core]\n\texcludesfile = rel\n"},
      {"included file", "[include]\n\tpath = @/inc\n"},
      {"included file, relative path", "[include]\n\tpath = inc\n"},
      {"included file, later value wins",
       "[include]\n\tpath = inc\n[core]\n\texcludesfile = @/ign\n"},
  };
  auto at_home = [&](std::string t) {
    for (std::size_t i; (i = t.find('@')) != std::string::npos;) t.replace(i, 1, home_.string());
    return t;
  };
  write(home_ / "ign", "*.a\n");
  write(home_ / "ign 2", "*.b\n");
  write(home_ / "sp ", "*.c\n");
  write(home_ / "q\"", "*.e\n");
  write(home_ / "inc", at_home("[core]\n\texcludesfile = @/ign 2\n"));
  write(home_ / ".config/git/ignore", "*.d\n");
  fs::path r = repo();
  for (const char* f : {"x.a", "x.b", "x.c", "x.d", "x.e", "keep"}) write(r / f);
  write(r / "rel", "*.b\n");
  for (auto& [name, config] : cases) {
    SCOPED_TRACE(name);
    write(home_ / ".gitconfig", at_home(config));
    std::set<std::string> want = git_files(r);
    ASSERT_TRUE(want.contains("keep"));
    EXPECT_EQ(walked(r), want);
  }
}

// git does not follow a .gitignore that is a symbolic link.
TEST_F(WalkerTest, SymlinkedGitignoreIsNotRead) {
  fs::path r = repo();
  write(tmp_ / "elsewhere", "*.sy\n");
  fs::create_symlink(tmp_ / "elsewhere", r / ".gitignore");
  write(r / "a.sy");
  write(r / "sub/b.sy");
  write(r / "c");
  std::set<std::string> want = git_files(r);
  want.erase(".gitignore");  // symbolic links are never collected
  EXPECT_EQ(walked(r), want);
  EXPECT_TRUE(want.contains("a.sy"));
}

// Work trees whose ".git" is a file: a linked work tree uses the exclude file
// of its common directory, a separate git directory its own.
TEST_F(WalkerTest, GitFileWorkTrees) {
  fs::path main = repo("main");
  run("git -C " + main.string() +
      " -c user.name=t -c user.email=t@t commit -q --allow-empty -m init 2>&1");
  write(main / ".git/info/exclude", "*.ex\n");
  fs::path wt = tmp_ / "wt";
  run("git -C " + main.string() + " worktree add -q " + wt.string() + " 2>&1");
  ASSERT_TRUE(fs::is_regular_file(wt / ".git"));
  fs::path sep = tmp_ / "sep";
  run("git init -q --separate-git-dir=" + (tmp_ / "sepgit").string() + " " + sep.string());
  ASSERT_TRUE(fs::is_regular_file(sep / ".git"));
  write(tmp_ / "sepgit/info/exclude", "*.se\n");
  for (const fs::path& d : {wt, sep}) {
    SCOPED_TRACE(d.string());
    write(d / ".gitignore", "*.gi\n");
    for (const char* f : {"a.ex", "b.se", "c.gi", "sub/d.ex", "keep"}) write(d / f);
    std::set<std::string> want = git_files(d);
    want.insert(".git");  // a file: the skip set leaves out directories only
    EXPECT_EQ(walked(d), want);
  }
}

TEST_F(WalkerTest, ParentDirectoryIgnoreFilesCount) {
  fs::path r = repo();
  write(r / ".gitignore", "sub/gen/\n*.o\n/sub/anchored\n");
  write(r / "sub/gen/x");
  write(r / "sub/a.o");
  write(r / "sub/anchored");
  write(r / "sub/deep/anchored");
  write(r / "sub/keep.c");
  // git prints paths relative to the directory it runs in.
  EXPECT_EQ(walked(r / "sub"), git_files(r / "sub"));
  EXPECT_EQ(walked(r / "sub"), (std::set<std::string>{"deep/anchored", "keep.c"}));
}

TEST_F(WalkerTest, IgnoreFileOutsideGitAndGitignoreNot) {
  fs::path d = tmp_ / "plain";
  write(d / ".ignore", "*.x\n");
  write(d / ".gitignore", "*.y\n");
  write(d / "a.x");
  write(d / "b.y");
  write(d / "sub/c.x");
  // Outside a repository only .ignore applies.
  EXPECT_EQ(walked(d), (std::set<std::string>{".gitignore", ".ignore", "b.y"}));
}

TEST_F(WalkerTest, IgnoreFileTakesPrecedenceOverGitignore) {
  fs::path r = repo();
  write(r / ".gitignore", "*.a\n");
  write(r / ".ignore", "!keep.a\nnot_for_git\n");
  write(r / "keep.a");
  write(r / "drop.a");
  write(r / "not_for_git");
  std::set<std::string> expect = git_files(r);
  // What .ignore changes compared with git: keep.a comes back, not_for_git goes.
  expect.insert("keep.a");
  expect.erase("not_for_git");
  EXPECT_EQ(walked(r), expect);
}

TEST_F(WalkerTest, RespectGitignoreOffStillHonoursIgnoreFiles) {
  fs::path r = repo();
  write(r / ".gitignore", "*.g\n");
  write(r / ".git/info/exclude", "*.e\n");
  write(r / ".ignore", "*.i\n");
  write(r / "a.g");
  write(r / "b.e");
  write(r / "c.i");
  WalkOptions o;
  o.respect_gitignore = false;
  EXPECT_EQ(walked(r, o), (std::set<std::string>{".gitignore", ".ignore", "a.g", "b.e"}));
}

TEST_F(WalkerTest, NestedRepositoryStopsParentGitignore) {
  fs::path r = repo();
  write(r / ".gitignore", "*.p\n");
  write(r / "inner/x.p");
  run("git -C " + (r / "inner").string() + " init -q");
  write(r / "inner/.gitignore", "*.q\n");
  write(r / "inner/y.q");
  write(r / "inner/z");
  EXPECT_EQ(walked(r / "inner"), git_files(r / "inner"));
}

// ---------------------------------------------------------------------------
// Skip set, roots, hidden files

TEST_F(WalkerTest, DefaultSkipSet) {
  fs::path d = tmp_ / "d";
  write(d / "node_modules/m.js");
  write(d / "a/node_modules/m.js");
  write(d / ".git/config");
  write(d / "a/build");  // a file named build stays
  write(d / "target/t");
  write(d / ".hidden");
  write(d / "x");
  EXPECT_EQ(walked(d), (std::set<std::string>{".hidden", "a/build", "x"}));
  EXPECT_EQ(DEFAULT_SKIP_SET.size(), 14u);
}

TEST_F(WalkerTest, CallerSkipListReplacesDefault) {
  fs::path d = tmp_ / "d";
  write(d / ".git/config");
  write(d / "node_modules/m.js");
  write(d / "mine/x");
  write(d / "keep");
  std::vector<std::string> none;
  WalkOptions o;
  o.skip_dirs = std::span<const std::string>(none);
  EXPECT_EQ(walked(d, o),
            (std::set<std::string>{".git/config", "keep", "mine/x", "node_modules/m.js"}));
  std::vector<std::string> mine{"mine"};
  o.skip_dirs = std::span<const std::string>(mine);
  EXPECT_EQ(walked(d, o), (std::set<std::string>{".git/config", "keep", "node_modules/m.js"}));
}

TEST_F(WalkerTest, RootsAreNeverFiltered) {
  fs::path t = tmp_ / "target";
  write(t / "a.rs");
  EXPECT_EQ(walked(t), (std::set<std::string>{"a.rs"}));

  // A root that is a file is visited although .gitignore, the type filter and
  // a whitelist glob would all leave it out.
  fs::path r = repo();
  write(r / ".gitignore", "*.log\n");
  write(r / "x.log");
  std::vector<std::string> roots{(r / "x.log").string(), (tmp_ / "missing").string()};
  std::vector<std::string> globs{"*.py"};
  WalkOptions o;
  o.roots = roots;
  o.globs = globs;
  o.type_filter = "rust";
  auto got = walk_sequential(o);
  ASSERT_TRUE(got);
  ASSERT_EQ(got->size(), 1u);
  EXPECT_EQ((*got)[0], r / "x.log");
}

TEST_F(WalkerTest, SymlinksAreNotFollowed) {
  fs::path d = tmp_ / "d";
  write(d / "real/f");
  fs::create_directory_symlink(d / "real", d / "link");
  fs::create_symlink(d / "real/f", d / "flink");
  EXPECT_EQ(walked(d), (std::set<std::string>{"real/f"}));
  // Symbolic links reach the visitor with their own kind.
  std::vector<std::string> roots{d.string()};
  WalkOptions o;
  o.roots = roots;
  int links = 0;
  ASSERT_TRUE(walk_sorted(o, [&](const WalkEntry& e) {
    links += e.kind == EntryKind::Symlink;
    return WalkState::Continue;
  }));
  EXPECT_EQ(links, 2);
}

// ---------------------------------------------------------------------------
// Globs and types

TEST_F(WalkerTest, GlobOverrides) {
  fs::path r = repo();
  write(r / ".gitignore", "*.py\nignored_dir/\n");
  write(r / "a.py");
  write(r / "b.txt");
  write(r / "sub/c.py");
  write(r / "vendor/v.py");
  write(r / "vendor/deep/w.txt");
  write(r / "x/vendor/y.txt");
  write(r / "ignored_dir/z.py");
  auto with = [&](std::vector<std::string> globs) {
    WalkOptions o;
    o.globs = globs;
    return walked(r, o);
  };
  // Whitelisted files pass the .gitignore; an ignored directory that the
  // glob does not match is still not entered.
  EXPECT_EQ(with({"*.py"}), (std::set<std::string>{"a.py", "sub/c.py", "vendor/v.py"}));
  EXPECT_EQ(with({"!vendor/**"}), (std::set<std::string>{".gitignore", "b.txt", "x/vendor/y.txt"}));
  EXPECT_EQ(with({"*.{txt,py}"}),
            (std::set<std::string>{"a.py", "b.txt", "sub/c.py", "vendor/deep/w.txt", "vendor/v.py",
                                   "x/vendor/y.txt"}));
  EXPECT_EQ(with({"sub/*.py"}), (std::set<std::string>{"sub/c.py"}));
  // The glob "*" as a whitelist (the directory tree's reading) lets through
  // everything an ignore file left out below entered directories.
  EXPECT_EQ(with({"*/", "*"}).count("ignored_dir/z.py"), 1u);
}

TEST_F(WalkerTest, GlobBaseIsFirstRootAndSecondRootUsesItsPath) {
  fs::path d = tmp_ / "d";
  write(d / "src/a.py");
  write(d / "lib/b.py");
  write(d / "lib/c.txt");
  ASSERT_EQ(::chdir(d.c_str()), 0);
  std::vector<std::string> roots{"./src", "lib"};
  std::vector<std::string> globs{"lib/*.py"};
  WalkOptions o;
  o.roots = roots;
  o.globs = globs;
  auto got = walk_sequential(o);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, (std::vector<fs::path>{"lib/b.py"}));
}

TEST_F(WalkerTest, GlobErrors) {
  fs::path d = tmp_ / "d";
  fs::create_directories(d);
  std::vector<std::string> roots{d.string()};
  auto err = [&](std::string g, bool bare = false) {
    std::vector<std::string> globs{g};
    WalkOptions o;
    o.roots = roots;
    o.globs = globs;
    o.bare_glob_errors = bare;
    auto r = walk_sequential(o);
    return r ? std::string("ok") : r.error();
  };
  EXPECT_EQ(err("[ab"), "Invalid glob '[ab': unclosed character class; missing ']'");
  EXPECT_EQ(err("{a,b"), "Invalid glob '{a,b': unclosed alternate group; missing '}'");
  EXPECT_EQ(err("{a,{b}}"), "Invalid glob '{a,{b}}': nested alternate groups are not allowed");
  EXPECT_EQ(err("a\\"), "Invalid glob 'a\\': dangling '\\'");
  EXPECT_EQ(err("[z-a]"), "Invalid glob '[z-a]': invalid range; 'z' > 'a'");
  EXPECT_EQ(err("[[:nope:]]"), "Invalid glob '[[:nope:]]': unknown character class name 'nope'");
  EXPECT_EQ(err("[ab", true), "unclosed character class; missing ']'");
  EXPECT_EQ(err("src/**/*.rs"), "ok");
}

TEST_F(WalkerTest, BuildErrorsInOrder) {
  WalkOptions o;
  EXPECT_EQ(walk_sequential(o).error(), "No source directories provided.");
  std::vector<std::string> roots{tmp_.string()};
  std::vector<std::string> globs{"[x"};
  o.roots = roots;
  o.globs = globs;
  o.type_filter = "nosuchtype";
  EXPECT_EQ(walk_sequential(o).error(),
            "Unknown file type 'nosuchtype': not a type of the built-in type table");
  int made = 0;
  auto r = walk_and_search_parallel(o, [&]() -> Visitor {
    ++made;
    return [](const WalkEntry&) { return WalkState::Continue; };
  });
  EXPECT_FALSE(r);
  EXPECT_EQ(made, 0);
}

TEST_F(WalkerTest, TypeFilter) {
  fs::path d = tmp_ / "d";
  write(d / "a.py");
  write(d / "b.pyc");
  write(d / "sub/c.py");
  write(d / "Makefile");
  write(d / "d.rs");
  WalkOptions o;
  o.type_filter = "py";
  EXPECT_EQ(walked(d, o), (std::set<std::string>{"a.py", "sub/c.py"}));
  o.type_filter = "make";
  EXPECT_EQ(walked(d, o), (std::set<std::string>{"Makefile"}));
  // A whitelist glob decides before the type filter.
  std::vector<std::string> globs{"*.rs"};
  o.globs = globs;
  EXPECT_EQ(walked(d, o), (std::set<std::string>{"d.rs"}));
}

TEST(FileTypes, TableIsSortedAndSearchable) {
  auto t = file_types();
  ASSERT_GT(t.size(), 100u);
  for (std::size_t i = 1; i < t.size(); ++i) EXPECT_LT(t[i - 1].name, t[i].name);
  const FileType* c = find_file_type("c");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->globs[0], "*.[chH]");
  EXPECT_EQ(find_file_type("C"), nullptr);
  EXPECT_EQ(find_file_type(""), nullptr);
}

// ---------------------------------------------------------------------------
// Order, duplicates and the parallel walk

TEST_F(WalkerTest, SequentialOrderAcrossRoots) {
  fs::path d = tmp_ / "d";
  write(d / "src/a.b");
  write(d / "src/a/b");
  write(d / "src/B");
  write(d / "src/a-");
  write(d / "lib/z");
  std::vector<std::string> roots{(d / "src").string(), (d / "lib").string()};
  WalkOptions o;
  o.roots = roots;
  auto got = walk_sequential(o);
  ASSERT_TRUE(got);
  std::vector<fs::path> want{d / "src/B", d / "src/a/b", d / "src/a-", d / "src/a.b", d / "lib/z"};
  EXPECT_EQ(*got, want);
}

TEST_F(WalkerTest, OverlappingRootsGiveDuplicates) {
  fs::path d = tmp_ / "d";
  write(d / "sub/f");
  write(d / "g");
  std::vector<std::string> roots{d.string(), (d / "sub").string()};
  WalkOptions o;
  o.roots = roots;
  auto got = walk_sequential(o);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, (std::vector<fs::path>{d / "g", d / "sub/f", d / "sub/f"}));
}

// Collects the regular files of a parallel walk, sorted by path.
std::vector<std::string> parallel_files(const WalkOptions& o, std::size_t* made = nullptr,
                                        std::atomic<int>* alive = nullptr) {
  std::mutex mu;
  std::vector<std::string> all;
  struct Sink {
    std::vector<std::string> mine;
    std::mutex* mu = nullptr;
    std::vector<std::string>* all = nullptr;
    std::atomic<int>* alive = nullptr;
    ~Sink() {
      std::lock_guard lk(*mu);
      for (auto& s : mine) all->push_back(std::move(s));
      if (alive) --*alive;
    }
  };
  auto r = walk_and_search_parallel(o, [&]() -> Visitor {
    if (made) ++*made;
    if (alive) ++*alive;
    auto s = std::make_unique<Sink>();
    s->mu = &mu;
    s->all = &all;
    s->alive = alive;
    return [s = std::move(s)](const WalkEntry& e) {
      if (e.kind == EntryKind::File) s->mine.emplace_back(e.path);
      return WalkState::Continue;
    };
  });
  EXPECT_TRUE(r);
  std::stable_sort(all.begin(), all.end(), path_less);
  return all;
}

TEST_F(WalkerTest, ParallelMatchesSequential) {
  fs::path r = repo();
  write(r / ".gitignore", "*.o\n/gen/\n!keep.o\n");
  write(r / "sub/.gitignore", "*.tmp\n");
  for (int i = 0; i < 40; ++i) {
    std::string n = std::to_string(i);
    write(r / ("d" + n) / ("f" + n + ".c"));
    write(r / ("d" + n) / ("f" + n + ".o"));
    write(r / ("d" + n) / "e" / "keep.o");
    write(r / "sub" / ("s" + n + ".tmp"));
    write(r / "sub" / ("s" + n + ".txt"));
  }
  write(r / "gen/x.c");
  write(r / "node_modules/y.js");
  std::vector<std::string> roots{r.string(), (r / "sub").string()};
  WalkOptions o;
  o.roots = roots;
  auto seq = walk_sequential(o);
  ASSERT_TRUE(seq);
  std::vector<std::string> want;
  for (auto& p : *seq) want.push_back(p.string());
  std::stable_sort(want.begin(), want.end(), path_less);
  for (std::size_t threads : {1u, 3u, 0u}) {
    SCOPED_TRACE(threads);
    o.threads = threads;
    std::size_t made = 0;
    std::atomic<int> alive{0};
    EXPECT_EQ(parallel_files(o, &made, &alive), want);
    EXPECT_EQ(alive.load(), 0);  // every visitor was destroyed before the return
    if (threads) {
      EXPECT_EQ(made, threads);
    }
  }
  // Per i: f.c, e/keep.o and s.txt twice (both roots); then the root's
  // .gitignore and sub/.gitignore twice.
  EXPECT_EQ(want.size(), 40u * 4 + 3);
}

TEST_F(WalkerTest, QuitStopsEveryWorker) {
  fs::path d = tmp_ / "d";
  for (int i = 0; i < 50; ++i)
    for (int j = 0; j < 20; ++j) write(d / ("d" + std::to_string(i)) / ("f" + std::to_string(j)));
  std::vector<std::string> roots{d.string()};
  WalkOptions o;
  o.roots = roots;
  o.threads = 4;
  std::atomic<int> seen{0};
  auto r = walk_and_search_parallel(o, [&]() -> Visitor {
    return [&](const WalkEntry&) { return ++seen >= 5 ? WalkState::Quit : WalkState::Continue; };
  });
  ASSERT_TRUE(r);
  EXPECT_GE(seen.load(), 5);
  EXPECT_LT(seen.load(), 1000);
  int seq = 0;
  ASSERT_TRUE(walk_sorted(
      o, [&](const WalkEntry&) { return ++seq == 3 ? WalkState::Quit : WalkState::Continue; }));
  EXPECT_EQ(seq, 3);
}

TEST_F(WalkerTest, DirectoriesDepthLimitAndSkip) {
  fs::path d = tmp_ / "d";
  write(d / "a/b/c/deep");
  write(d / "a/f");
  write(d / "z/g");
  std::vector<std::string> roots{d.string()};
  WalkOptions o;
  o.roots = roots;
  o.report_dirs = true;
  o.max_depth = 2;
  std::vector<std::pair<std::string, std::size_t>> seen;
  ASSERT_TRUE(walk_sorted(o, [&](const WalkEntry& e) {
    std::string p(e.path);
    seen.emplace_back(p.substr(std::min(p.size(), d.string().size())), e.depth);
    EXPECT_EQ(e.path.ends_with(e.name), true);
    if (e.depth > 0) {
      struct stat st;
      EXPECT_EQ(::fstatat(e.parent_fd, e.name.data(), &st, AT_SYMLINK_NOFOLLOW), 0);
    }
    return e.name == "z" ? WalkState::Skip : WalkState::Continue;
  }));
  std::vector<std::pair<std::string, std::size_t>> want{
      {"", 0}, {"/a", 1}, {"/a/b", 2}, {"/a/f", 2}, {"/z", 1}};
  EXPECT_EQ(seen, want);
  // The same entries in the parallel walk.
  std::mutex mu;
  std::set<std::string> par;
  ASSERT_TRUE(walk_and_search_parallel(o, [&]() -> Visitor {
    return [&](const WalkEntry& e) {
      std::lock_guard lk(mu);
      par.insert(std::string(e.path).substr(d.string().size()));
      return e.name == "z" ? WalkState::Skip : WalkState::Continue;
    };
  }));
  EXPECT_EQ(par, (std::set<std::string>{"", "/a", "/a/b", "/a/f", "/z"}));
}

TEST_F(WalkerTest, RootSpellingIsKept) {
  fs::path d = tmp_ / "d";
  write(d / "x/f");
  ASSERT_EQ(::chdir(d.c_str()), 0);
  for (auto [root, want] : std::vector<std::pair<std::string, std::string>>{
           {"x", "x/f"}, {"x/", "x/f"}, {"./x", "./x/f"}, {".", "./x/f"}, {"./", "./x/f"}}) {
    std::vector<std::string> roots{root};
    WalkOptions o;
    o.roots = roots;
    auto got = walk_sequential(o);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, (std::vector<fs::path>{want})) << root;
  }
}

// ---------------------------------------------------------------------------
// Paths

TEST(Paths, CompareComponentWise) {
  EXPECT_LT(compare_paths("a/b", "a.b"), 0);
  EXPECT_LT(compare_paths("a", "a/b"), 0);
  EXPECT_EQ(compare_paths("a//b", "a/./b"), 0);
  EXPECT_LT(compare_paths("B", "a"), 0);
  EXPECT_GT(compare_paths("src/z", "lib/a"), 0);
  EXPECT_LT(compare_paths("/x", "x"), 0);
}

TEST(Paths, Relativize) {
  EXPECT_EQ(relativize("src/a/b.py", std::nullopt, "src"), "a/b.py");
  EXPECT_EQ(relativize("src/a/b.py", std::nullopt, "src/"), "a/b.py");
  EXPECT_EQ(relativize("./src/a.py", std::nullopt, "./src"), "a.py");
  EXPECT_EQ(relativize("tests/t.py", std::nullopt, "src"), "tests/t.py");
  EXPECT_EQ(relativize("srcx/t.py", std::nullopt, "src"), "srcx/t.py");
  EXPECT_EQ(relativize("/r/src/a.py", "/r", "src"), "src/a.py");
  EXPECT_EQ(relativize("file.txt", std::nullopt, "file.txt"), "");
  EXPECT_EQ(relativize("src/\xff.py", std::nullopt, "src"), "\xEF\xBF\xBD.py");
}

// ---------------------------------------------------------------------------
// The glob compiler on its own, against git's matcher

struct GlobCase {
  const char* pattern;
  const char* path;
  bool is_dir;
};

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
      fs::create_directories(r / c.path);
    }
    std::string q = std::string(c.path) + (c.is_dir ? "/" : "");
    std::string out = run("cd " + r.string() + " && git check-ignore -q --no-index -- '" + q +
                          "' >/dev/null 2>&1; echo $?");
    bool git_ignores = out.starts_with("0");
    auto pats = glob::parse_ignore_text(std::string(c.pattern) + "\n");
    auto set = glob::GlobSet::build(pats);
    ASSERT_TRUE(set);
    std::string_view path = c.path;
    std::string_view name =
        path.substr(path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1);
    // Only the final component is matched here; parents are the walk's job.
    int m = set->last_match(path, name, c.is_dir);
    bool ours = m >= 0 && !set->negated(m);
    EXPECT_EQ(ours, git_ignores);
    if (c.is_dir) fs::remove_all(r / c.path);
  }
}

}  // namespace
