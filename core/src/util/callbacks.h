// Text callbacks: the only way the core reaches back into the caller's code.
// The binding makes them around a caller's function; the core only calls
// them, on the thread of the call. A callback never reports failure to the
// core: a failing transform yields the empty text, a failing annotate no
// annotation. (The binding may unwind through the core with its own
// exception type to resume a fault of its own; core code is RAII-safe.)
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace corvane {

// Text in, replacement text out (transform of code search and file reading).
using TransformFn = std::function<std::string(std::string_view)>;
// Display path in, optional annotation out (directory tree).
using AnnotateFn = std::function<std::optional<std::string>(std::string_view)>;

}  // namespace corvane
