#include "util/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace corvane::util {
namespace {

// First buffer of a read to the end of a file that reported no size.
constexpr std::size_t UNSIZED_CHUNK = 64 * 1024;

std::string error_text(int err) { return std::string(std::strerror(err)); }

// `out` resized to `n` bytes without filling the new ones: they are read
// into before anything looks at them.
void grow(std::string& out, std::size_t n) {
  out.resize_and_overwrite(n, [](char*, std::size_t size) { return size; });
}

}  // namespace

std::expected<RegularFile, std::string> RegularFile::open(int dir_fd, const char* name,
                                                          bool follow_links) {
  Fd fd(::openat(dir_fd, name,
                 O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (follow_links ? 0 : O_NOFOLLOW)));
  if (!fd) return std::unexpected(error_text(errno));
  return adopt(std::move(fd));
}

std::expected<RegularFile, std::string> RegularFile::adopt(Fd fd) {
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(error_text(errno));
  if (S_ISDIR(st.st_mode)) return std::unexpected(error_text(EISDIR));
  if (!S_ISREG(st.st_mode)) return std::unexpected(std::string("not a regular file"));
  const std::size_t size = st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0;
  return RegularFile(std::move(fd), size);
}

std::expected<void, std::string> RegularFile::read_into(std::string& out,
                                                        const ReadOptions& options) {
  out.clear();
  const std::size_t max = options.max_bytes;
  const bool fail_over_cap = options.over_cap == OverCap::Fail;
  if (size_ > max && fail_over_cap) return std::unexpected(error_text(EFBIG));
  const bool to_end = options.read_to == ReadTo::End ||
                      (options.read_to == ReadTo::SizeOrEndWhenUnsized && size_ == 0);
  // The most the loop reads: to the end, one byte past the cap, so that a
  // file longer than the cap shows itself.
  const std::size_t limit = !to_end
                                ? std::min(size_, max)
                                : (max == std::numeric_limits<std::size_t>::max() ? max : max + 1);
  // A first buffer one byte larger than the reported size lets the read
  // that finds the end go without growing it.
  std::size_t cap = !to_end ? limit : size_ > 0 ? size_ + 1 : UNSIZED_CHUNK;
  cap = std::min(cap, limit);
  std::size_t len = 0;
  while (len < limit) {
    if (len == cap) cap = cap > limit / 2 ? limit : cap * 2;
    if (out.size() < cap) grow(out, cap);
    const ssize_t n = ::read(fd_.get(), out.data() + len, cap - len);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      out.resize(len);
      return std::unexpected(error_text(err));
    }
    if (n == 0) break;
    len += static_cast<std::size_t>(n);
  }
  out.resize(len);
  if (len > max) {
    if (fail_over_cap) {
      out.clear();
      return std::unexpected(error_text(EFBIG));
    }
    out.resize(max);
  }
  return {};
}

std::expected<std::string, std::string> read_regular_file(int dir_fd, const char* name,
                                                          const ReadOptions& options,
                                                          bool follow_links) {
  auto file = RegularFile::open(dir_fd, name, follow_links);
  if (!file) return std::unexpected(std::move(file.error()));
  std::string out;
  if (auto r = file->read_into(out, options); !r) return std::unexpected(std::move(r.error()));
  return out;
}

}  // namespace corvane::util
