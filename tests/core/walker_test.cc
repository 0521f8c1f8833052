// Tests of the gitignore-aware walker on real directories, with the real
// `git` as the oracle for ignore rules. The glob compiler and the type table
// are tested in glob_test.cc, git's configuration in git_config_test.cc.
#include "walk/walker.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "util/path.h"
#include "walk_fixture.h"

namespace {

using namespace walk_test;
using corvane::util::path_less;

// ---------------------------------------------------------------------------
// Ignore rules against git

struct GitCase {
  // The name is shown by SCOPED_TRACE when a case fails. It never becomes part of a path, so it
  // may hold spaces and commas.
  const char* name;
  std::vector<std::pair<std::string, std::string>> files;  // path, contents
};

// A case holds only its input files. No expected result is listed, because IgnoreRulesMatchGit
// asks git for it, so a new case needs nothing but patterns and the paths that probe them.
const std::vector<GitCase>& git_cases() {
  // The table is static so that each call returns the same vector. IgnoreRulesMatchGit subtracts
  // data() from the address of an element, which is only valid within one array.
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

// Each case gets a repository of its own, so the patterns of one case cannot reach the files of
// another. Both sides of the comparison are sets of paths relative to that repository, which makes
// the order of the walk irrelevant here.
TEST_F(WalkerTest, IgnoreRulesMatchGit) {
  for (const GitCase& c : git_cases()) {
    SCOPED_TRACE(c.name);
    // The distance from the start of the table numbers the folder: the first case works in
    // "case0", the third in "case2".
    fs::path r = repo(std::string("case") + std::to_string(&c - git_cases().data()));
    for (auto& [p, text] : c.files) write(r / p, text);
    EXPECT_EQ(walked(r), git_files(r));
  }
}

TEST_F(WalkerTest, RepositoryExcludeFile) {
  fs::path r = repo();
  // Patterns in this file are read as if they stood in a .gitignore at the top of the work tree.
  // "*.ex" matches at every depth, while "/top" matches the top-level file and leaves sub/top
  // alone.
  write(r / ".git/info/exclude", "*.ex\n/top\n");
  write(r / "a.ex");
  write(r / "top");
  write(r / "sub/top");
  write(r / "keep");
  EXPECT_EQ(walked(r), git_files(r));
  // The literal set pins the result as well, so the test does not rest on the agreement with git
  // alone.
  EXPECT_EQ(walked(r), (std::set<std::string>{"keep", "sub/top"}));
}

// git does not follow a .gitignore that is a symbolic link.
TEST_F(WalkerTest, SymlinkedGitignoreIsNotRead) {
  fs::path r = repo();
  // The target lies outside the repository, so it appears neither in git's list nor in the walk.
  write(tmp_ / "elsewhere", "*.sy\n");
  fs::create_symlink(tmp_ / "elsewhere", r / ".gitignore");
  write(r / "a.sy");
  write(r / "sub/b.sy");
  write(r / "c");
  std::set<std::string> want = git_files(r);
  want.erase(".gitignore");  // symbolic links are never collected
  EXPECT_EQ(walked(r), want);
  // Shows that git itself lists a.sy. Without this check the comparison above would also hold if
  // both sides had read the link and dropped the file.
  EXPECT_TRUE(want.contains("a.sy"));
}

// Work trees whose ".git" is a file: a linked work tree uses the exclude file
// of its common directory, a separate git directory its own.
TEST_F(WalkerTest, GitFileWorkTrees) {
  fs::path main = repo("main");
  // `git worktree add` needs a commit to check out, and an empty one is enough. The identity is
  // passed on the command line because the fixture's HOME holds no git configuration.
  run("git -C " + main.string() +
      " -c user.name=t -c user.email=t@t commit -q --allow-empty -m init 2>&1");
  // The pattern is written to the main repository only. The linked work tree must find it by
  // following its ".git" file to the common directory.
  write(main / ".git/info/exclude", "*.ex\n");
  fs::path wt = tmp_ / "wt";
  run("git -C " + main.string() + " worktree add -q " + wt.string() + " 2>&1");
  // run() returns output and drops the exit status, so a failed git command would only show up
  // here, before the comparisons make it harder to understand.
  ASSERT_TRUE(fs::is_regular_file(wt / ".git"));
  fs::path sep = tmp_ / "sep";
  run("git init -q --separate-git-dir=" + (tmp_ / "sepgit").string() + " " + sep.string());
  ASSERT_TRUE(fs::is_regular_file(sep / ".git"));
  write(tmp_ / "sepgit/info/exclude", "*.se\n");
  // Both trees get the same files but lose different ones. In wt, a.ex and sub/d.ex are ignored
  // and b.se stays. In sep, b.se is ignored and the two .ex files stay. The .gitignore of each
  // tree removes c.gi.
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
  // The walk starts in sub, below this file, so its patterns must still be matched against paths
  // from the repository's top. "/sub/anchored" then hits sub/anchored but not sub/deep/anchored.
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
  // repo() is not called, so there is no .git here and the .gitignore below is just another file
  // to be listed.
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
  // git knows nothing of .ignore, so its answer is the starting point and the two differences are
  // applied by hand. drop.a stays out on both sides, since .ignore has no line for it.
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
  // The switch covers both the .gitignore files and the repository's exclude file, so a.g and b.e
  // come back. Only c.i, matched by .ignore, is left out.
  o.respect_gitignore = false;
  EXPECT_EQ(walked(r, o), (std::set<std::string>{".gitignore", ".ignore", "a.g", "b.e"}));
}

TEST_F(WalkerTest, NestedRepositoryStopsParentGitignore) {
  fs::path r = repo();
  write(r / ".gitignore", "*.p\n");
  write(r / "inner/x.p");
  // Turning inner into a repository puts a boundary between it and the outer .gitignore. x.p is
  // then listed although the outer file says "*.p", and y.q is dropped by inner's own file.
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
  // Directories in the skip set are left out at any depth, as a/node_modules shows. A hidden file
  // is not skipped for its leading dot.
  EXPECT_EQ(walked(d), (std::set<std::string>{".hidden", "a/build", "x"}));
  // Pins the size of the set, so adding or removing an entry has to be matched by a change here.
  EXPECT_EQ(DEFAULT_SKIP_SET.size(), 14u);
}

TEST_F(WalkerTest, CallerSkipListReplacesDefault) {
  fs::path d = tmp_ / "d";
  write(d / ".git/config");
  write(d / "node_modules/m.js");
  write(d / "mine/x");
  write(d / "keep");
  // An empty list is not the same as no list: it replaces the default with nothing, so even .git
  // is entered. Leaving skip_dirs unset keeps the default set.
  std::vector<std::string> none;
  WalkOptions o;
  // A span does not own its strings, so the vector has to outlive the walk.
  o.skip_dirs = std::span<const std::string>(none);
  EXPECT_EQ(walked(d, o),
            (std::set<std::string>{".git/config", "keep", "mine/x", "node_modules/m.js"}));
  std::vector<std::string> mine{"mine"};
  // The names are not added to the default set. With only "mine" in the list, .git and
  // node_modules are walked.
  o.skip_dirs = std::span<const std::string>(mine);
  EXPECT_EQ(walked(d, o), (std::set<std::string>{".git/config", "keep", "node_modules/m.js"}));
}

TEST_F(WalkerTest, RootsAreNeverFiltered) {
  // The folder is named target on purpose: DefaultSkipSet shows that name being skipped below a
  // root, yet as a root it is walked.
  fs::path t = tmp_ / "target";
  write(t / "a.rs");
  EXPECT_EQ(walked(t), (std::set<std::string>{"a.rs"}));

  // A root that is a file is visited although .gitignore, the type filter and
  // a whitelist glob would all leave it out.
  fs::path r = repo();
  write(r / ".gitignore", "*.log\n");
  write(r / "x.log");
  // The second root does not exist. It gives no entry and does not make the walk fail, as the two
  // assertions on the result show.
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
  // walked() keeps regular files only and cannot show links, so this part counts them through
  // walk_sorted. The link to a directory and the link to a file both count, which makes two.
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
  // Each call starts from fresh options, so no glob is carried over from the previous expectation.
  // `globs` is a parameter and lives until walked() returns.
  auto with = [&](std::vector<std::string> globs) {
    WalkOptions o;
    o.globs = globs;
    return walked(r, o);
  };
  // Whitelisted files pass the .gitignore; an ignored directory that the
  // glob does not match is still not entered.
  EXPECT_EQ(with({"*.py"}), (std::set<std::string>{"a.py", "sub/c.py", "vendor/v.py"}));
  // A glob with "!" only takes files away. There is no whitelist here, so .gitignore still applies
  // and a.py stays out. The inner slash ties the glob to the top, so x/vendor/y.txt is kept.
  EXPECT_EQ(with({"!vendor/**"}), (std::set<std::string>{".gitignore", "b.txt", "x/vendor/y.txt"}));
  EXPECT_EQ(with({"*.{txt,py}"}),
            (std::set<std::string>{"a.py", "b.txt", "sub/c.py", "vendor/deep/w.txt", "vendor/v.py",
                                   "x/vendor/y.txt"}));
  // The slash anchors this glob too: vendor/v.py ends in .py but does not lie directly in sub.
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
  // The roots are relative, so the test has to stand in their parent directory. TearDown leaves
  // the folder again before removing it.
  ASSERT_EQ(::chdir(d.c_str()), 0);
  std::vector<std::string> roots{"./src", "lib"};
  // Below the second root the glob is matched against the path as spelled, "lib/b.py". The file
  // src/a.py does not match, and lib/c.txt has the wrong ending.
  std::vector<std::string> globs{"lib/*.py"};
  WalkOptions o;
  o.roots = roots;
  o.globs = globs;
  auto got = walk_sequential(o);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, (std::vector<fs::path>{"lib/b.py"}));
}

TEST_F(WalkerTest, BuildErrorsInOrder) {
  WalkOptions o;
  // Default options have no roots, and that is an error of its own rather than an empty result.
  EXPECT_EQ(walk_sequential(o).error().kind, WalkError::Kind::NoRoots);
  std::vector<std::string> roots{tmp_.string()};
  // An unclosed bracket makes the glob invalid. It is set together with an unknown type so that
  // the reported error reveals which check runs first.
  std::vector<std::string> globs{"[x"};
  o.roots = roots;
  o.globs = globs;
  o.type_filter = "nosuchtype";
  // The type is checked before the globs.
  const WalkError e = walk_sequential(o).error();
  EXPECT_EQ(e.kind, WalkError::Kind::UnknownType);
  EXPECT_EQ(e.subject, "nosuchtype");
  EXPECT_EQ(e.detail, "");
  // With the type cleared, the same options now fail on the glob.
  o.type_filter = std::nullopt;
  EXPECT_EQ(walk_sequential(o).error().kind, WalkError::Kind::InvalidGlob);
  o.type_filter = "nosuchtype";
  // Counts the visitors made. It must stay at zero, because bad options are refused before the
  // factory is called even once.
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
  // A type can also match a whole file name, not just an ending.
  o.type_filter = "make";
  EXPECT_EQ(walked(d, o), (std::set<std::string>{"Makefile"}));
  // A whitelist glob decides before the type filter.
  std::vector<std::string> globs{"*.rs"};
  // The type filter is still "make" at this point. The whitelist glob overrules it in both
  // directions: d.rs is let in and Makefile is left out.
  o.globs = globs;
  EXPECT_EQ(walked(d, o), (std::set<std::string>{"d.rs"}));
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
  // Names are compared one path component at a time, in byte order. "B" sorts before "a", and
  // directory "a" before "a-" and "a.b", although as flat strings "a-" and "a.b" would sort before
  // "a/b". Roots keep the order given, so src comes before lib.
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
  // Each root is walked on its own and nothing is merged: sub/f appears once through d and once
  // more through d/sub.
  EXPECT_EQ(*got, (std::vector<fs::path>{d / "g", d / "sub/f", d / "sub/f"}));
}

// Collects the regular files of a parallel walk, sorted by path.
std::vector<std::string> parallel_files(const WalkOptions& o, std::size_t* made = nullptr,
                                        std::atomic<int>* alive = nullptr) {
  std::mutex mu;
  std::vector<std::string> all;
  // Each visitor gathers paths in its own Sink without locking. The lists are joined only when the
  // visitor is destroyed, so `all` is complete only after every visitor is gone.
  struct Sink {
    std::vector<std::string> mine;
    std::mutex* mu = nullptr;
    std::vector<std::string>* all = nullptr;
    std::atomic<int>* alive = nullptr;
    ~Sink() {
      std::lock_guard lk(*mu);
      for (auto& s : mine) all->push_back(std::move(s));
      // Lowered after the paths have been handed over, so a count of zero also means that every
      // list has been merged.
      if (alive) --*alive;
    }
  };
  auto r = walk_and_search_parallel(o, [&]() -> Visitor {
    if (made) ++*made;
    if (alive) ++*alive;
    // The Sink sits behind a unique_ptr because the visitor may be moved. Held by value, its
    // destructor would run for each moved-from copy as well and lower `alive` too often.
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
  // Threads finish in no fixed order, so the merged list is sorted before it can be compared.
  std::stable_sort(all.begin(), all.end(), path_less);
  return all;
}

TEST_F(WalkerTest, ParallelMatchesSequential) {
  fs::path r = repo();
  // "!keep.o" has to come after "*.o", because the last matching line wins. For i = 7, d7/f7.o is
  // ignored and d7/e/keep.o is kept.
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
  // The roots overlap so that duplicates are tested too: the files below sub must appear twice in
  // both walks.
  std::vector<std::string> roots{r.string(), (r / "sub").string()};
  WalkOptions o;
  o.roots = roots;
  auto seq = walk_sequential(o);
  ASSERT_TRUE(seq);
  std::vector<std::string> want;
  for (auto& p : *seq) want.push_back(p.string());
  // The sequential result follows the order of the roots, so it is sorted with the same path_less
  // that parallel_files uses.
  std::stable_sort(want.begin(), want.end(), path_less);
  for (std::size_t threads : {1u, 3u, 0u}) {
    SCOPED_TRACE(threads);
    o.threads = threads;
    std::size_t made = 0;
    std::atomic<int> alive{0};
    EXPECT_EQ(parallel_files(o, &made, &alive), want);
    EXPECT_EQ(alive.load(), 0);  // every visitor was destroyed before the return
    // With 0 the walker picks the number of threads itself, so the number of visitors is checked
    // only for 1 and 3.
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
  // Shared by all visitors, which run on several threads, so it has to be atomic.
  std::atomic<int> seen{0};
  auto r = walk_and_search_parallel(o, [&]() -> Visitor {
    return [&](const WalkEntry&) { return ++seen >= 5 ? WalkState::Quit : WalkState::Continue; };
  });
  ASSERT_TRUE(r);
  // Only bounds can be checked. Other workers may visit a few more entries before they notice the
  // Quit, but far fewer than the 50 * 20 = 1000 files.
  EXPECT_GE(seen.load(), 5);
  EXPECT_LT(seen.load(), 1000);
  int seq = 0;
  ASSERT_TRUE(walk_sorted(
      o, [&](const WalkEntry&) { return ++seq == 3 ? WalkState::Quit : WalkState::Continue; }));
  // The sorted walk runs one visit at a time, so a Quit on the third call means there is no
  // fourth.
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
  // The root has depth 0. With a limit of 2, a/b is still reported but not entered, so a/b/c and
  // the file below it are never seen.
  o.max_depth = 2;
  std::vector<std::pair<std::string, std::size_t>> seen;
  ASSERT_TRUE(walk_sorted(o, [&](const WalkEntry& e) {
    std::string p(e.path);
    // substr throws when its start lies past the end, so the start is capped at the length of the
    // path. The root itself becomes "".
    seen.emplace_back(p.substr(std::min(p.size(), d.string().size())), e.depth);
    EXPECT_EQ(e.path.ends_with(e.name), true);
    // The root is left out of this check. For all other entries, the name must open the entry
    // relative to parent_fd, and it is passed as a C string, so it must end in a NUL byte.
    if (e.depth > 0) {
      struct stat st;
      EXPECT_EQ(::fstatat(e.parent_fd, e.name.data(), &st, AT_SYMLINK_NOFOLLOW), 0);
    }
    // Skip on a directory still reports the directory but not its contents: z is in the list and
    // z/g is not.
    return e.name == "z" ? WalkState::Skip : WalkState::Continue;
  }));
  std::vector<std::pair<std::string, std::size_t>> want{
      {"", 0}, {"/a", 1}, {"/a/b", 2}, {"/a/f", 2}, {"/z", 1}};
  EXPECT_EQ(seen, want);
  // The same entries in the parallel walk.
  std::mutex mu;
  // A set, because the parallel walk reports in no fixed order. The mutex guards it, since
  // visitors on several threads insert into it.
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
    // Path comparison is lexical, so "./x/f" and "x/f" count as different and a lost "./" would be
    // noticed.
    EXPECT_EQ(*got, (std::vector<fs::path>{want})) << root;
  }
}

}  // namespace
