/*
 * Passes diagnostic events to one process-wide receiver, with an atomic level tested before the
 * mutex is taken. The receiver runs while the mutex is held, so it must not emit enabled events or
 * install a receiver itself.
 */
#include "server/events.h"

#include <atomic>
#include <mutex>

namespace corvane::server::events {
namespace {

// -1: every level off (the state at start). Otherwise the most verbose
// level let through.
std::atomic<int> MAX_LEVEL{-1};

std::mutex& receiver_mutex() {
  static std::mutex m;
  return m;
}
Receiver& receiver() {
  static Receiver r;
  return r;
}

}  // namespace

bool enabled(Level level) {
  return static_cast<int>(level) <= MAX_LEVEL.load(std::memory_order_relaxed);
}

void emit(Level level, std::string_view target, std::string_view message,
          std::vector<Field> fields) {
  if (!enabled(level)) return;
  std::lock_guard lock(receiver_mutex());
  // Tested again under the lock, because set_receiver may have removed the receiver after the
  // level check.
  if (receiver()) receiver()(Event{level, target, message, std::move(fields)});
}

Receiver set_receiver(Receiver r, Level max_level) {
  std::lock_guard lock(receiver_mutex());
  Receiver old = std::move(receiver());
  receiver() = std::move(r);
  MAX_LEVEL.store(receiver() ? static_cast<int>(max_level) : -1, std::memory_order_relaxed);
  return old;
}

}  // namespace corvane::server::events
