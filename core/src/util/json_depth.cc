/*
 * Walks the text once with a depth counter and an in-string flag, without recursion or allocation.
 */
#include "util/json_depth.h"

namespace corvane::util {

std::optional<std::size_t> json_too_deep_at(std::string_view text, std::size_t max_depth) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;  // the escaped byte cannot end the string
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '[':
      case '{':
        // With max_depth 2, "[[[" returns 2, as the third bracket raises depth to 3.
        if (++depth > max_depth) return i;
        break;
      case ']':
      case '}':
        // Without this test, "]][" would wrap the unsigned depth and be reported as too deep.
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return std::nullopt;
}

}  // namespace corvane::util
