// Reading a regular file whole, into a new string or into a buffer the
// caller reuses between files, with a cap on the bytes read.
//
// Only regular files are read: a FIFO, device or socket could block or
// never end, so every open is non-blocking and the descriptor's type is
// checked before the first read. Reads are retried after a signal. Error
// texts are the system's own (strerror), plus "not a regular file".
// Every function here is thread-safe; a `RegularFile` belongs to one thread
// at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <string>

#include "util/fd.h"

namespace corvane::util {

// How far a read goes when the file's length differs from the size it
// reported when it was opened (it grew, or it reports no size at all, as
// files of /proc do). A file that shrank is always read to its new end.
enum class ReadTo : std::uint8_t {
  // The reported size: a file that grew is read as it was; one that
  // reports size 0 reads as empty.
  Size,
  // The reported size, or the end when the reported size is 0.
  SizeOrEndWhenUnsized,
  // The end, however long the file has become.
  End,
};

// What a read does with a file longer than its cap.
enum class OverCap : std::uint8_t {
  Fail,      // fails with strerror(EFBIG) ("File too large")
  Truncate,  // keeps the first `max_bytes` bytes
};

struct ReadOptions {
  // At most this many bytes are read. Default: no cap.
  std::size_t max_bytes = std::numeric_limits<std::size_t>::max();
  // Default: Fail.
  OverCap over_cap = OverCap::Fail;
  // Default: End.
  ReadTo read_to = ReadTo::End;
};

// An open regular file and the size it reported when it was opened.
class RegularFile {
 public:
  // Opens `name` relative to the directory `dir_fd` (AT_FDCWD: the current
  // directory; ignored for an absolute `name`) for reading: non-blocking,
  // without becoming the controlling terminal, close-on-exec, and without
  // following a final symbolic link when `follow_links` is false. Fails
  // with the system's text (ELOOP's for a refused link), strerror(EISDIR)
  // for a directory and "not a regular file" for anything else that is no
  // regular file.
  [[nodiscard]] static std::expected<RegularFile, std::string> open(int dir_fd, const char* name,
                                                                    bool follow_links = true);

  // Takes over `fd`, an open descriptor (the caller's own opening), with
  // the checks and texts of `open`.
  [[nodiscard]] static std::expected<RegularFile, std::string> adopt(Fd fd);

  int fd() const { return fd_.get(); }
  // The size the file reported (0 for a file that reports none).
  std::size_t size() const { return size_; }

  // Reads the file from its current offset into `out`, replacing what
  // `out` held but keeping its capacity, so a buffer reused between files
  // stops allocating once it is large enough. On failure `out` holds the
  // bytes read before the failure (none when the cap was exceeded) and the
  // error is the system's text.
  [[nodiscard]] std::expected<void, std::string> read_into(std::string& out,
                                                           const ReadOptions& options = {});

 private:
  RegularFile(Fd fd, std::size_t size) : fd_(std::move(fd)), size_(size) {}

  Fd fd_;
  std::size_t size_ = 0;
};

// The whole content of the regular file `name` (opened as by
// `RegularFile::open` relative to `dir_fd`), or the error text of the open
// or of the read.
[[nodiscard]] std::expected<std::string, std::string> read_regular_file(
    int dir_fd, const char* name, const ReadOptions& options = {}, bool follow_links = true);

}  // namespace corvane::util
