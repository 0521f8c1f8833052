// Structured diagnostic events (level, target, message, named fields) of the
// skills side. The process-wide filter starts with every level off and the
// module installs no receiver, so in the shipped module events reach nobody
// and cost one relaxed atomic load each: callers build the fields only after
// `enabled` said yes. `set_receiver` exists for the C++ tests of the core;
// nothing on the Python side calls it. Thread-safe.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane::server::events {

enum class Level { error = 0, warning = 1, info = 2, debug = 3, trace = 4 };

struct Field {
  std::string name;
  std::string value;
};

struct Event {
  Level level;
  std::string_view target;
  std::string_view message;
  std::vector<Field> fields;
};

using Receiver = std::function<void(const Event&)>;

// True when events of `level` would be delivered (a receiver is installed
// and the filter lets `level` through).
bool enabled(Level level);

// Delivers one event when `enabled(level)`; otherwise does nothing.
void emit(Level level, std::string_view target, std::string_view message,
          std::vector<Field> fields);

// Installs `receiver` (empty: none) and lets every level up to and
// including `max_level` through; returns the previous receiver. For tests.
Receiver set_receiver(Receiver receiver, Level max_level = Level::trace);

}  // namespace corvane::server::events
