#include "server/read_text.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "util/regular_file.h"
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
    if (util::is_utf8_continuation(c)) continue;  // look further back
    const std::size_t len = seq_len(c);
    return len > back ? n - back : n;
  }
  return n;
}

}  // namespace

std::expected<TextFile, std::string> read_text_file(const std::filesystem::path& path,
                                                    ReadTextOptions options) {
  const std::string& native = path.native();
  if (native.find('\0') != std::string::npos) return std::unexpected("path contains a NUL byte");
  auto file = util::RegularFile::open(AT_FDCWD, native.c_str());
  if (!file) return std::unexpected(std::move(file.error()));

  // Not RegularFile::read_into: only the first `keep` bytes are held, while
  // the rest streams through the UTF-8 check and is counted, so a file far
  // over the caller's limit still reports its real size in bounded memory.
  TextFile out;
  out.text.reserve(std::min<std::uint64_t>(options.keep, file->size()));
  std::string chunk;  // carried partial sequence + fresh bytes
  char buf[64 * 1024];
  std::uint64_t total = 0;
  for (;;) {
    const ssize_t got = ::read(file->fd(), buf, sizeof buf);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::string(std::strerror(errno)));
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
      out.size = std::max<std::uint64_t>(total, file->size());
      return out;
    }
  }
  if (!chunk.empty()) return std::unexpected("file is not valid UTF-8");
  out.size = total;
  return out;
}

}  // namespace corvane::server
