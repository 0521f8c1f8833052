// A read-only memory map of a file that survives the file shrinking while
// it is read. Normally a page that the file no longer backs (another
// process truncated it) raises SIGBUS when touched, which ends the process;
// here it reads as zero bytes instead, and the mapping records that this
// happened so the caller can drop what it read. One process-wide SIGBUS
// handler, installed on first use, does this for the mappings alive at the
// time and passes every other SIGBUS on to the handler in place before it.
//
// Thread safety: a MappedFile belongs to one thread; any number of threads
// may hold mappings at once, up to a fixed number process-wide.
#pragma once

#include <cstddef>
#include <string_view>

namespace corvane::util {

class MappedFile {
 public:
  MappedFile() = default;
  ~MappedFile();  // unmaps
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  // Maps the first `size` bytes (non-zero) of the file open as `fd` and
  // advises sequential reading. False, mapping nothing, when the system
  // refuses or too many guarded mappings are alive; the caller then reads
  // the file instead. At most one call per object.
  [[nodiscard]] bool map(int fd, std::size_t size);

  // Whether `map` could guard a mapping made now: the handler is in place
  // and fewer than the maximum number of guarded mappings are alive. (The
  // system may still refuse the mapping itself.)
  static bool can_guard();

  // The mapped bytes (empty before a successful map).
  std::string_view view() const { return {static_cast<const char*>(data_), size_}; }

  // True when a page of the mapping was found missing since `map`: the file
  // shrank, and the bytes read from that page on were zeros.
  bool truncated() const;

 private:
  void* data_ = nullptr;
  std::size_t size_ = 0;
  int slot_ = -1;
};

}  // namespace corvane::util
