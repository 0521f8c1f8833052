// Shared by the tests of the walk: real directories in a temporary folder,
// with the real `git` as the oracle for ignore rules.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "walk/walker.h"

namespace walk_test {

namespace fs = std::filesystem;
using namespace corvane::walk;

inline std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

inline void write(const fs::path& p, const std::string& text = "x\n") {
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
    EXPECT_TRUE(r.has_value()) << r.error().subject << ": " << r.error().detail;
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

}  // namespace walk_test
