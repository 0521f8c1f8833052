// The manifest loader over any bytes. It reads only from a file, so each
// input is written to one file of this process (under $TMPDIR) and loaded
// from there; `workspace.applies_to` patterns are parsed straight from the
// input's first line as well. No crash, and every failure has a message.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "server/manifest.h"

namespace manifest = corvane::server::manifest;

namespace {

const std::filesystem::path& scratch() {
  static const std::filesystem::path p = [] {
    const char* tmp = std::getenv("TMPDIR");
    return std::filesystem::path(tmp && *tmp ? tmp : "/tmp") /
           ("corvane_fuzz_" + std::to_string(::getpid()) + "_mcp.yaml");
  }();
  return p;
}

struct Cleanup {
  ~Cleanup() { ::unlink(scratch().c_str()); }
} cleanup;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const int fd = ::open(scratch().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) std::abort();
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n <= 0) std::abort();
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  auto m = manifest::load(scratch());
  if (!m && m.error().message.empty()) std::abort();
  (void)manifest::parse_applies_to_pattern(text.substr(0, text.find('\n')), scratch());
  return 0;
}
