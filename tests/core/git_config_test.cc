// Tests of git's configuration as the walk reads it: the reader of the
// configuration syntax on its own, and the global excludes file it finds,
// each checked against git itself where git can say.
#include "walk/git_config.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "walk_fixture.h"

namespace {

using namespace walk_test;

// The variables the reader hands over, as "name=value" ("name" alone for a
// bare key), joined with "|".
std::string variables(std::string_view text) {
  std::string out;
  read_git_config(text, [&](std::string_view name, const std::optional<std::string>& value) {
    if (!out.empty()) out += '|';
    out += name;
    // A bare key arrives as nullopt and stays a lone name, while an empty value would show as
    // "name=", so the two can be told apart in the joined text.
    if (value) out += "=" + *value;
  });
  return out;
}

TEST(GitConfig, ReaderTable) {
  // Section and key names come out in lower case, but a quoted subsection keeps its case. In a
  // value, each unquoted blank between words becomes one space, so tab, space, tab gives three,
  // and "\b" deletes the character before it: "xy\b" leaves "x". A malformed line ends the
  // reading, yet what was handed over before it stands: "bad line!" keeps k and loses j.
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"[core]\n\texcludesFile = x\n", "core.excludesfile=x"},
      {"[Core]\nKey\n", "core.key"},
      {"[core] a = 1\n", "core.a=1"},
      {"[a \"Sub\\\"x\"]\nk = v\n", "a.Sub\"x.k=v"},
      {"[a.b]\nk=v\n", "a.b.k=v"},
      {"\xEF\xBB\xBF[a]\nk=v\n", "a.k=v"},
      {"[a]\r\nk = v\r\n", "a.k=v"},
      {"; c\n# c\n[a]\nk = v ; note\n", "a.k=v"},
      {"[a]\nk = \"  q \" r\n", "a.k=  q  r"},
      {"[a]\nk = x\t \ty\n", "a.k=x   y"},
      {"[a]\nk = one\\\ntwo\n", "a.k=onetwo"},
      {"[a]\nk = t\\tn\\nb\\\\q\\\"\n", "a.k=t\tn\nb\\q\""},
      {"[a]\nk = xy\\b\n", "a.k=x"},
      {"[a]\nk = v\nbad line!\nj = w\n", "a.k=v"},
      {"[a]\nk = \\z\n", ""},
      {"[a]\nk = \"open\n", ""},
      {"[a\nk = v\n", ""},
      {"[]\nk = v\n", ""},
      {"[a]\nk-1 = v\n[b]\nk = w", "a.k-1=v|b.k=w"},
  };
  for (auto [text, want] : cases) EXPECT_EQ(variables(text), want) << text;
}

// The path of the global excludes file; "@" stands for the home directory.
class GlobalExcludesPath : public WalkerTest {
 protected:
  std::string at_home(std::string t) const {
    // Each pass rescans from the start of the string, so this ends only if the home path itself
    // holds no "@".
    for (std::size_t i; (i = t.find('@')) != std::string::npos;) t.replace(i, 1, home_.string());
    return t;
  }
};

TEST_F(GlobalExcludesPath, Table) {
  // An empty value and a bare key differ: "excludesfile =" gives an empty path, whereas the key
  // alone falls back to the default, as does a home directory of an unknown user. A relative path
  // is returned as written.
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"", "@/.config/git/ignore"},
      {"[core]\n\texcludesfile = ~/ex\n", "@/ex"},
      {"[core]\n\texcludesfile = /abs\n", "/abs"},
      {"[core]\n\texcludesfile = rel\n", "rel"},
      {"[core]\n\texcludesfile =\n", ""},
      {"[core]\n\texcludesfile\n", "@/.config/git/ignore"},
      {"[core]\n\texcludesfile = a\n\texcludesfile = b\n", "b"},
      {"[core]\n\texcludesfile = ~nosuchuser_xyz/ex\n", "@/.config/git/ignore"},
      {"[include]\n\tpath = inc\n", "from-include"},
  };
  // The include row names this file just as "inc", so it is found relative to the directory of
  // .gitconfig, not the working directory.
  write(home_ / "inc", "[core]\n\texcludesfile = from-include\n");
  for (auto [config, want] : cases) {
    SCOPED_TRACE(config);
    write(home_ / ".gitconfig", config);
    // The result must hold a value even in the empty-path row, since an empty optional would not
    // equal an optional holding "".
    EXPECT_EQ(global_excludes_path(), std::optional<std::string>(at_home(want)));
  }
  ::setenv("XDG_CONFIG_HOME", (tmp_ / "xdg").c_str(), 1);
  // With nothing configured, the default now comes from XDG_CONFIG_HOME instead of ~/.config.
  write(home_ / ".gitconfig", "");
  EXPECT_EQ(global_excludes_path(), (tmp_ / "xdg/git/ignore").string());
}

TEST_F(WalkerTest, GlobalExcludesFromGitconfig) {
  // The blank inside the unquoted path belongs to the file name and must survive the reading.
  write(home_ / ".gitconfig", "[user]\n\tname = x\n[core]\n\texcludesFile = ~/my ignore\n");
  write(home_ / "my ignore", "*.glob\n");
  // Not used: ~/.gitconfig names the file.
  write(home_ / ".config/git/ignore", "*.xdg\n");
  fs::path r = repo();
  write(r / "a.glob");
  write(r / "b.xdg");
  write(r / "c");
  // The first check ties the walk to git, the second pins the names, so that both being wrong in
  // the same way would still fail.
  EXPECT_EQ(walked(r), git_files(r));
  EXPECT_EQ(walked(r), (std::set<std::string>{"b.xdg", "c"}));
}

TEST_F(WalkerTest, GlobalExcludesFromXdgConfig) {
  fs::path xdg = tmp_ / "xdg";
  ::setenv("XDG_CONFIG_HOME", xdg.c_str(), 1);
  write(xdg / "git/config", "[core]\n  excludesfile = \"" + (tmp_ / "ex").string() + "\"\n");
  write(tmp_ / "ex", "*.one\n");
  // This default file is passed over because git/config beside it names another one, so b.two
  // stays listed.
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
  // The leading slash anchors the pattern to the top of the work tree: rooted is hidden,
  // sub/rooted is not.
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
  // Each excludes file hides a different suffix, so the surviving x.* files tell which one was
  // read. Only "ign 2" and rel share "*.b", and no case names both.
  write(home_ / "ign", "*.a\n");
  write(home_ / "ign 2", "*.b\n");
  write(home_ / "sp ", "*.c\n");
  write(home_ / "q\"", "*.e\n");
  write(home_ / "inc", at_home("[core]\n\texcludesfile = @/ign 2\n"));
  write(home_ / ".config/git/ignore", "*.d\n");
  fs::path r = repo();
  // No pattern matches keep, so it must be listed in every case.
  for (const char* f : {"x.a", "x.b", "x.c", "x.d", "x.e", "keep"}) write(r / f);
  write(r / "rel", "*.b\n");
  for (auto& [name, config] : cases) {
    SCOPED_TRACE(name);
    write(home_ / ".gitconfig", at_home(config));
    // The expected set is taken anew for each case, after .gitconfig is rewritten, because git
    // reads that same file.
    std::set<std::string> want = git_files(r);
    // Guards against an empty listing from git, which an equally empty walk would match without
    // proving anything.
    ASSERT_TRUE(want.contains("keep"));
    EXPECT_EQ(walked(r), want);
  }
}

}  // namespace
