// Tests of the shared path helpers: order, display form, prefix test and
// canonical form.
#include "util/path.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace corvane::util;
using namespace std::string_literals;

TEST(Paths, CompareComponentWise) {
  // Components are compared, not raw bytes. Byte by byte "." (0x2E) sorts before "/" (0x2F) and
  // "a.b" would come first; by component "a" is a prefix of "a.b", so "a/b" does.
  EXPECT_LT(compare_paths("a/b", "a.b"), 0);
  // A path sorts before the paths below it.
  EXPECT_LT(compare_paths("a", "a/b"), 0);
  // Empty and "." components are ignored, so different spellings compare equal.
  EXPECT_EQ(compare_paths("a//b", "a/./b"), 0);
  // Letters compare by byte value: "B" is 0x42 and "a" is 0x61.
  EXPECT_LT(compare_paths("B", "a"), 0);
  EXPECT_GT(compare_paths("src/z", "lib/a"), 0);
  EXPECT_LT(compare_paths("/x", "x"), 0);
}

// The sort key orders every pair as compare_paths does, including
// components with low bytes, prefixes, ".", ".." and a root separator.
TEST(Paths, SortKeyOrdersLikeCompare) {
  const std::vector<std::string> paths = {
      "a",    "a/b", "a.b", "a//b", "a/./b", "a\x01", "a\x01/b", "a/\x01", "ab",    "a/..",
      "../a", "./a", "/x",  "x",    "/",     "",      "B",       "src/z",  "lib/a", "a/b/"};
  // Only the sign of a comparison has a meaning, so a result such as -7 is reduced to -1 before
  // the two are compared.
  auto sign = [](int c) { return (c > 0) - (c < 0); };
  // Each pair is tried in both orders, and each path against itself, so equal spellings such as
  // "a/b" and "a//b" must also give equal keys.
  for (const auto& a : paths) {
    for (const auto& b : paths) {
      EXPECT_EQ(sign(path_sort_key(a).compare(path_sort_key(b))), sign(compare_paths(a, b)))
          << '"' << a << "\" vs \"" << b << '"';
    }
  }
}

// Plain paths compare without splitting exactly as compare_paths does,
// including differences past the first eight bytes, low bytes, prefixes
// and a root separator; the others are not plain.
TEST(Paths, PlainPathsCompareLikeCompare) {
  // Deep absolute paths under one root that share long prefixes.
  const std::string root =
      (std::filesystem::temp_directory_path() / "tree").lexically_normal().string();
  // Names that merely begin with dots, such as ".b" and "..b", are plain; just the components "."
  // and ".." are not.
  std::vector<std::string> plain = {"a",     "a/b",  "a.b",  "a\x01", "a\x01/b", "a/\x01",
                                    "ab",    "/x",   "x",    "/",     "B",       "src/z",
                                    "lib/a", "/x/y", "a/.b", "a/..b", ".a"};
  for (const char* under :
       {"/drivers/a.c", "/drivers/b.c", "/drivers.c",
        "/drivers/net/ethernet/intel/e1000/e1000_main.c", "/drivers-x/a",
        "/drivers/net/ethernet/intel/e1000/e1000_main.h", "/drivers\x7f", "/drivers/\xff"}) {
    // The shared root moves the first difference further in: with /tmp as the temporary directory,
    // "/tmp/tree" alone is nine bytes.
    plain.push_back(root + under);
  }
  // Not plain are the empty path, doubled or trailing slashes, "." and ".." components, and a NUL
  // byte. The s suffix keeps the bytes after that NUL, which a plain C string would lose. "/"
  // alone is in the plain list although it ends in a slash.
  const std::vector<std::string> other = {"",   "a//b", "a/./b", "a/..",  "../a", "./a",
                                          "a/", "//x",  ".",     "a\0b"s, "x/."};
  auto sign = [](int c) { return (c > 0) - (c < 0); };
  for (const auto& a : plain) {
    EXPECT_TRUE(is_plain_path(a)) << '"' << a << '"';
    for (const auto& b : plain) {
      // Only the right side goes through sign, so compare_plain_paths itself has to return exactly
      // -1, 0 or 1.
      EXPECT_EQ(compare_plain_paths(a, b), sign(compare_paths(a, b)))
          << '"' << a << "\" vs \"" << b << '"';
    }
  }
  for (const auto& a : other) EXPECT_FALSE(is_plain_path(a)) << '"' << a << '"';
}

TEST(Paths, Relativize) {
  // Without a second argument the third is removed from the front, with or without its trailing
  // slash.
  EXPECT_EQ(relativize("src/a/b.py", std::nullopt, "src"), "a/b.py");
  EXPECT_EQ(relativize("src/a/b.py", std::nullopt, "src/"), "a/b.py");
  EXPECT_EQ(relativize("./src/a.py", std::nullopt, "./src"), "a.py");
  EXPECT_EQ(relativize("tests/t.py", std::nullopt, "src"), "tests/t.py");
  // "src" is a prefix of the bytes but not a whole component, so the path is returned unchanged.
  EXPECT_EQ(relativize("srcx/t.py", std::nullopt, "src"), "srcx/t.py");
  // When the second argument is given, the path is shown relative to it and "src" stays.
  EXPECT_EQ(relativize("/r/src/a.py", "/r", "src"), "src/a.py");
  // A path equal to the root leaves an empty string, which a caller that prints it has to expect.
  EXPECT_EQ(relativize("file.txt", std::nullopt, "file.txt"), "");
  // A byte that is not valid UTF-8 is replaced by U+FFFD, encoded as EF BF BD, so the display form
  // need not lead back to the file.
  EXPECT_EQ(relativize("src/\xff.py", std::nullopt, "src"), "\xEF\xBF\xBD.py");
}

TEST(Paths, StripPrefixByWholeComponents) {
  struct Case {
    const char* path;
    const char* prefix;
    std::optional<std::size_t> rest;  // offset of the rest
  };
  // Offsets count in the path as written: in "a//b/./c" the separators and "." after "a/b" are
  // skipped and the rest starts at "c", offset 7. If nothing remains, the offset is the path's
  // length. ".." is not resolved, so "a/../b" lies under "a".
  const std::vector<Case> cases = {
      {"/srv/a/b", "/srv/a", 7},
      {"/srv/ab", "/srv/a", std::nullopt},
      {"/srv/a", "/srv/a", 6},
      {"/srv/a/", "/srv/a", 7},
      {"/srv/a", "/srv/a/", 6},
      {"/x", "/", 1},
      {"/x", "", 0},
      {"x/y", "", 0},
      {"a//b/./c", "a/b", 7},
      {"./x/y", "./x", 4},
      {"./x", "/", std::nullopt},
      {"/x", "x", std::nullopt},
      {"a/../b", "a", 2},
      {"a", "a/b", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(strip_path_prefix(c.path, c.prefix), c.rest) << c.path << " ~ " << c.prefix;
    // The two functions must agree, including when the rest is empty: a path lies under itself.
    EXPECT_EQ(lies_under(c.path, c.prefix), c.rest.has_value()) << c.path << " ~ " << c.prefix;
  }
}

TEST(Paths, CanonicalForm) {
  // A writable array, because mkdtemp replaces the X characters in place.
  char tmpl[] = "/tmp/path_test_XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  // Resolved first, since /tmp may itself be a symbolic link and the expected strings must be
  // canonical too.
  const fs::path tmp = fs::canonical(tmpl);
  fs::create_directories(tmp / "a/b");
  fs::create_directory_symlink(tmp / "a/b", tmp / "link");
  std::ofstream(tmp / "f") << "x";
  // The link is followed before ".." is applied: link leads to a/b, whose parent is a. Removing
  // "link/.." as text would give the temporary directory instead.
  EXPECT_EQ(canonical_path((tmp / "link/..").string()), (tmp / "a").string());
  EXPECT_EQ(canonical_path((tmp / "./a//b/").string()), (tmp / "a/b").string());
  EXPECT_EQ(canonical_path("/"), "/");
  EXPECT_EQ(canonical_path((tmp / "missing").string()).error(), "No such file or directory");
  // "f" is a regular file, so going below it fails differently from a missing name.
  EXPECT_EQ(canonical_path((tmp / "f/x").string()).error(), "Not a directory");
  EXPECT_EQ(canonical_path("").error(), "Invalid argument");
  // The length is given because a view made from the pointer alone would end at the NUL and name
  // /tmp.
  EXPECT_EQ(canonical_path(std::string_view("/tmp\0x", 6)).error(), "path contains a NUL byte");
  const fs::path here = fs::current_path();
  // The working directory belongs to the whole process, so it is restored before the tree is
  // removed. The check in between is an EXPECT, so its failure does not skip that step.
  ASSERT_EQ(::chdir((tmp / "a").c_str()), 0);
  EXPECT_EQ(canonical_path("b"), (tmp / "a/b").string());
  ASSERT_EQ(::chdir(here.c_str()), 0);
  fs::remove_all(tmp);
}

}  // namespace
