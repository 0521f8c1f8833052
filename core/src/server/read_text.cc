#include "server/read_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "util/fd.h"
#include "util/utf8.h"

namespace corvane::server {
namespace {

// Length of the UTF-8 sequence that lead byte `c` opens (0: not a lead).
std::size_t seq_len(unsigned char c) {
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) return 2;
  if (c >= 0xE0 && c <= 0xEF) return 3;
  if (c >= 0xF0 && c <= 0xF4) return 4;
  return 0;
}

// Where the complete sequences of `buf` end: a trailing lead byte whose
// sequence the buffer does not finish stays for the next chunk.
std::size_t complete_prefix(std::string_view buf) {
  const std::size_t n = buf.size();
  for (std::size_t back = 1; back <= 3 && back <= n; ++back) {
    const auto c = static_cast<unsigned char>(buf[n - back]);
    if ((c & 0xC0) == 0x80) continue;  // continuation byte: look further back
    const std::size_t len = seq_len(c);
    return len > back ? n - back : n;
  }
  return n;
}

std::string errno_text(int err) { return std::strerror(err); }

}  // namespace

std::expected<TextFile, std::string> read_text_file(const std::filesystem::path& path,
                                                    ReadTextOptions options) {
  const std::string& native = path.native();
  if (native.find('\0') != std::string::npos) return std::unexpected("path contains a NUL byte");
  util::Fd fd(::open(native.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd) return std::unexpected(errno_text(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(errno_text(errno));
  if (S_ISDIR(st.st_mode)) return std::unexpected(errno_text(EISDIR));
  if (!S_ISREG(st.st_mode)) return std::unexpected("not a regular file");

  TextFile out;
  out.text.reserve(std::min<std::uint64_t>(options.keep, static_cast<std::uint64_t>(st.st_size)));
  std::string chunk;  // carried partial sequence + fresh bytes
  char buf[64 * 1024];
  std::uint64_t total = 0;
  for (;;) {
    const ssize_t got = ::read(fd.get(), buf, sizeof buf);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno_text(errno));
    }
    if (got == 0) break;
    const auto n = static_cast<std::size_t>(got);
    if (out.text.size() < options.keep)
      out.text.append(buf, std::min(n, options.keep - out.text.size()));
    total += n;
    chunk.append(buf, n);
    const std::size_t cut = complete_prefix(chunk);
    if (!util::is_valid_utf8(std::string_view(chunk).substr(0, cut)))
      return std::unexpected("file is not valid UTF-8");
    chunk.erase(0, cut);
    if (total >= options.scan) {
      // Past the scan bound only the size is taken; it is already over
      // every limit a caller applies.
      out.size = std::max<std::uint64_t>(total, static_cast<std::uint64_t>(st.st_size));
      return out;
    }
  }
  if (!chunk.empty()) return std::unexpected("file is not valid UTF-8");
  out.size = total;
  return out;
}

}  // namespace corvane::server
