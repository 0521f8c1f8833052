// Reading one regular file as UTF-8 text for the manifest and skill loaders,
// with bounded memory: at most `keep` bytes are held, while the rest of the
// file is only streamed through the UTF-8 check and counted. Refuses
// directories, FIFOs and devices before reading (a FIFO would otherwise
// block the caller until a writer appears). Thread-safe.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace corvane::server {

struct TextFile {
  std::string text;        // the first `keep` bytes at most
  std::uint64_t size = 0;  // bytes in the file (streamed, or from fstat past `scan`)
  bool complete() const { return text.size() == size; }
};

struct ReadTextOptions {
  // Bytes kept in `TextFile::text`. Default: 1 MiB.
  std::size_t keep = std::size_t{1} << 20;
  // Bytes streamed through the UTF-8 check at most; a larger file is counted
  // by its metadata and its tail is not looked at. Default: 64 MiB.
  std::uint64_t scan = std::uint64_t{64} << 20;
};

// Reads `path` (symbolic links followed). Fails with the system's error text
// ("No such file or directory", "Is a directory", ...), "not a regular file"
// for FIFOs, sockets and devices, "path contains a NUL byte", or "file is not
// valid UTF-8" when the bytes scanned are not UTF-8.
[[nodiscard]] std::expected<TextFile, std::string> read_text_file(const std::filesystem::path& path,
                                                                  ReadTextOptions options = {});

}  // namespace corvane::server
