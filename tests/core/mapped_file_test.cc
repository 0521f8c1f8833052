// A mapped file that another process truncates while it is read must not
// bring the process down with SIGBUS.
#include "util/mapped_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace corvane::util {
namespace {

class Shrinking : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = std::filesystem::temp_directory_path() /
            ("corvane-map-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd_, 0);
    const std::string page(4096, 'x');
    for (int i = 0; i < 256; ++i) ASSERT_EQ(::write(fd_, page.data(), page.size()), 4096);
  }
  void TearDown() override {
    ::close(fd_);
    std::filesystem::remove(path_);
  }
  std::filesystem::path path_;
  int fd_ = -1;
};

TEST_F(Shrinking, MissingPagesReadAsZeros) {
  MappedFile map;
  ASSERT_TRUE(map.map(fd_, 256 * 4096));
  EXPECT_EQ(map.view()[0], 'x');
  EXPECT_FALSE(map.truncated());
  ASSERT_EQ(::ftruncate(fd_, 4096), 0);
  const std::string_view v = map.view();
  ASSERT_EQ(v.size(), 256u * 4096u);
  std::size_t zeros = 0;
  for (const char c : v) zeros += c == 0;
  EXPECT_EQ(zeros, 255u * 4096u);
  EXPECT_EQ(v[4095], 'x');
  EXPECT_TRUE(map.truncated());
}

TEST_F(Shrinking, ManyMappingsAtOnce) {
  // More mappings than the guard can watch: the extra ones are refused (the
  // caller reads instead), and the guarded ones still recover.
  std::vector<MappedFile> maps(100);
  std::size_t mapped = 0;
  for (auto& m : maps) mapped += m.map(fd_, 256 * 4096) ? 1 : 0;
  EXPECT_GT(mapped, 0u);
  EXPECT_LT(mapped, 100u);
  ASSERT_EQ(::ftruncate(fd_, 0), 0);
  for (auto& m : maps) {
    if (m.view().empty()) continue;
    EXPECT_EQ(m.view()[8192], 0);
    EXPECT_TRUE(m.truncated());
  }
  maps.clear();
  MappedFile again;
  EXPECT_TRUE(again.map(fd_, 4096)) << "slots are given back";
}

}  // namespace
}  // namespace corvane::util
