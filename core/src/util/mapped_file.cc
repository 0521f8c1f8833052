#include "util/mapped_file.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>

namespace corvane::util {
namespace {

// The mappings the handler watches. A slot is taken by one mapping for its
// life; the handler only reads them, with lock-free atomics.
struct Slot {
  std::atomic<bool> taken{false};
  std::atomic<std::uintptr_t> begin{0};  // 0: not watched
  std::atomic<std::uintptr_t> end{0};
  std::atomic<bool> shrank{false};
};
constexpr int SLOT_COUNT = 64;
Slot SLOTS[SLOT_COUNT];
static_assert(std::atomic<std::uintptr_t>::is_always_lock_free);
static_assert(std::atomic<bool>::is_always_lock_free);

struct sigaction PREVIOUS;
std::uintptr_t PAGE = 4096;
bool INSTALLED = false;

// Passes a SIGBUS that is not ours on as if this handler were not there.
void pass_on(int sig, siginfo_t* info, void* context) {
  if (PREVIOUS.sa_flags & SA_SIGINFO) {
    if (PREVIOUS.sa_sigaction != nullptr) PREVIOUS.sa_sigaction(sig, info, context);
    return;
  }
  if (PREVIOUS.sa_handler == SIG_IGN && info->si_code <= 0) return;  // sent, and ignored
  if (PREVIOUS.sa_handler == SIG_DFL || PREVIOUS.sa_handler == SIG_IGN) {
    // The default action, now: end the process.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    ::sigemptyset(&dfl.sa_mask);
    ::sigaction(sig, &dfl, nullptr);
    ::raise(sig);
    return;
  }
  PREVIOUS.sa_handler(sig);
}

void on_sigbus(int sig, siginfo_t* info, void* context) {
  if (info->si_code > 0) {  // raised by the kernel for an access
    const auto addr = reinterpret_cast<std::uintptr_t>(info->si_addr);
    for (Slot& s : SLOTS) {
      const std::uintptr_t b = s.begin.load(std::memory_order_acquire);
      if (b == 0 || addr < b) continue;
      const std::uintptr_t e = s.end.load(std::memory_order_acquire);
      if (addr >= e) continue;
      // Zero pages in place of the rest of the mapping; the access is then
      // made again and succeeds.
      const std::uintptr_t from = addr & ~(PAGE - 1);
      void* p = ::mmap(reinterpret_cast<void*>(from), e - from, PROT_READ,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
      if (p == MAP_FAILED) break;
      s.shrank.store(true, std::memory_order_relaxed);
      return;
    }
  }
  pass_on(sig, info, context);
}

void install() {
  const long page = ::sysconf(_SC_PAGESIZE);
  if (page > 0) PAGE = static_cast<std::uintptr_t>(page);
  struct sigaction sa {};
  sa.sa_sigaction = on_sigbus;
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
  ::sigemptyset(&sa.sa_mask);
  INSTALLED = ::sigaction(SIGBUS, &sa, &PREVIOUS) == 0;
}

std::once_flag ONCE;

}  // namespace

bool MappedFile::can_guard() {
  std::call_once(ONCE, install);
  if (!INSTALLED) return false;
  for (const Slot& s : SLOTS) {
    if (!s.taken.load(std::memory_order_relaxed)) return true;
  }
  return false;
}

bool MappedFile::map(int fd, std::size_t size) {
  std::call_once(ONCE, install);
  if (!INSTALLED || size == 0 || data_ != nullptr) return false;
  int slot = -1;
  for (int i = 0; i < SLOT_COUNT && slot < 0; ++i) {
    bool expected = false;
    if (SLOTS[i].taken.compare_exchange_strong(expected, true)) slot = i;
  }
  if (slot < 0) return false;
  void* p = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (p == MAP_FAILED) {
    SLOTS[slot].taken.store(false);
    return false;
  }
  ::madvise(p, size, MADV_SEQUENTIAL);
  Slot& s = SLOTS[slot];
  s.shrank.store(false);
  s.end.store(reinterpret_cast<std::uintptr_t>(p) + size, std::memory_order_release);
  s.begin.store(reinterpret_cast<std::uintptr_t>(p), std::memory_order_release);
  data_ = p;
  size_ = size;
  slot_ = slot;
  return true;
}

bool MappedFile::truncated() const {
  return slot_ >= 0 && SLOTS[slot_].shrank.load(std::memory_order_relaxed);
}

MappedFile::~MappedFile() {
  if (data_ == nullptr) return;
  Slot& s = SLOTS[slot_];
  s.begin.store(0, std::memory_order_release);
  s.end.store(0, std::memory_order_release);
  ::munmap(data_, size_);
  s.taken.store(false, std::memory_order_release);
}

}  // namespace corvane::util
