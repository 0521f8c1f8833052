// Tests of the regular-file reader on real files: whole reads, the cap,
// files that grow or shrink after they were opened, files that report no
// size, and what is refused without blocking.
#include "util/regular_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace corvane::util;

class RegularFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/regular_file_test_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    tmp_ = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(tmp_, ec);
  }
  std::string put(const std::string& name, const std::string& text) {
    std::ofstream(tmp_ / name, std::ios::binary) << text;
    return (tmp_ / name).string();
  }
  fs::path tmp_;
};

TEST_F(RegularFileTest, ReadsWholeFiles) {
  std::string big(200000, 'x');
  big[123456] = '\0';
  const std::string p = put("big", big);
  EXPECT_EQ(read_regular_file(AT_FDCWD, p.c_str()), big);
  EXPECT_EQ(read_regular_file(AT_FDCWD, put("empty", "").c_str()), "");
  // Relative to a directory descriptor.
  const int dir = ::open(tmp_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dir, 0);
  put("small", "abc\n");
  EXPECT_EQ(read_regular_file(dir, "small"), "abc\n");
  ::close(dir);
}

TEST_F(RegularFileTest, Cap) {
  const std::string p = put("f", "0123456789");
  EXPECT_EQ(read_regular_file(AT_FDCWD, p.c_str(), {.max_bytes = 10}), "0123456789");
  EXPECT_EQ(read_regular_file(AT_FDCWD, p.c_str(), {.max_bytes = 9}).error(), "File too large");
  EXPECT_EQ(read_regular_file(AT_FDCWD, p.c_str(), {.max_bytes = 4, .over_cap = OverCap::Truncate}),
            "0123");
  for (ReadTo to : {ReadTo::Size, ReadTo::SizeOrEndWhenUnsized, ReadTo::End}) {
    EXPECT_EQ(read_regular_file(AT_FDCWD, p.c_str(),
                                {.max_bytes = 3, .over_cap = OverCap::Truncate, .read_to = to}),
              "012");
  }
}

// A file that grows after it was opened: read as it was, or to its end.
TEST_F(RegularFileTest, GrowingFile) {
  const std::string p = put("f", "first\n");
  for (auto [to, want] :
       {std::pair{ReadTo::Size, "first\n"}, std::pair{ReadTo::SizeOrEndWhenUnsized, "first\n"},
        std::pair{ReadTo::End, "first\nmore\n"}}) {
    put("f", "first\n");
    auto file = RegularFile::open(AT_FDCWD, p.c_str());
    ASSERT_TRUE(file);
    EXPECT_EQ(file->size(), 6u);
    std::ofstream(p, std::ios::app) << "more\n";
    std::string out = "old contents";
    ASSERT_TRUE(file->read_into(out, {.read_to = to}));
    EXPECT_EQ(out, want);
  }
  // Past the cap after growing: refused, or cut at the cap.
  put("f", "first\n");
  auto file = RegularFile::open(AT_FDCWD, p.c_str());
  ASSERT_TRUE(file);
  std::ofstream(p, std::ios::app) << "more\n";
  std::string out;
  EXPECT_EQ(file->read_into(out, {.max_bytes = 8}).error(), "File too large");
  EXPECT_EQ(out, "");
}

// A file that shrinks after it was opened is read to its new end.
TEST_F(RegularFileTest, ShrinkingFile) {
  for (ReadTo to : {ReadTo::Size, ReadTo::SizeOrEndWhenUnsized, ReadTo::End}) {
    const std::string p = put("f", "0123456789");
    auto file = RegularFile::open(AT_FDCWD, p.c_str());
    ASSERT_TRUE(file);
    ASSERT_EQ(::truncate(p.c_str(), 4), 0);
    std::string out;
    ASSERT_TRUE(file->read_into(out, {.read_to = to}));
    EXPECT_EQ(out, "0123");
  }
}

// Files of /proc report size 0 but have contents.
TEST_F(RegularFileTest, UnsizedFile) {
  auto want = read_regular_file(AT_FDCWD, "/proc/self/status");
  ASSERT_TRUE(want);
  EXPECT_NE(want->find("Name:"), std::string::npos);
  EXPECT_EQ(read_regular_file(AT_FDCWD, "/proc/self/status", {.read_to = ReadTo::Size}), "");
  auto some =
      read_regular_file(AT_FDCWD, "/proc/self/status", {.read_to = ReadTo::SizeOrEndWhenUnsized});
  ASSERT_TRUE(some);
  EXPECT_NE(some->find("Name:"), std::string::npos);
}

TEST_F(RegularFileTest, RefusedWithoutBlocking) {
  const std::string fifo = (tmp_ / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(read_regular_file(AT_FDCWD, fifo.c_str()).error(), "not a regular file");
  EXPECT_EQ(read_regular_file(AT_FDCWD, "/dev/null").error(), "not a regular file");
  EXPECT_EQ(read_regular_file(AT_FDCWD, tmp_.c_str()).error(), "Is a directory");
  EXPECT_EQ(read_regular_file(AT_FDCWD, (tmp_ / "missing").c_str()).error(),
            "No such file or directory");
  const std::string target = put("target", "t");
  fs::create_symlink(target, tmp_ / "link");
  EXPECT_EQ(read_regular_file(AT_FDCWD, (tmp_ / "link").c_str()), "t");
  EXPECT_EQ(
      read_regular_file(AT_FDCWD, (tmp_ / "link").c_str(), {}, /*follow_links=*/false).error(),
      "Too many levels of symbolic links");
  // A descriptor opened elsewhere gets the same checks.
  const int dir = ::open(tmp_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dir, 0);
  EXPECT_EQ(RegularFile::adopt(Fd(dir)).error(), "Is a directory");
}

// A buffer reused between files keeps its storage.
TEST_F(RegularFileTest, ReusedBufferKeepsItsStorage) {
  const std::string a = put("a", std::string(100000, 'a'));
  const std::string b = put("b", "bb");
  std::string buf;
  ASSERT_TRUE(RegularFile::open(AT_FDCWD, a.c_str())->read_into(buf));
  EXPECT_EQ(buf.size(), 100000u);
  const char* storage = buf.data();
  ASSERT_TRUE(RegularFile::open(AT_FDCWD, b.c_str())->read_into(buf));
  EXPECT_EQ(buf, "bb");
  ASSERT_TRUE(RegularFile::open(AT_FDCWD, a.c_str())->read_into(buf));
  EXPECT_EQ(buf, std::string(100000, 'a'));
  EXPECT_EQ(buf.data(), storage);
}

}  // namespace
