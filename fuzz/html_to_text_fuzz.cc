// html_to_text over any bytes: no crash, and time linear in the input.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "files/html.h"
#include "fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view html(reinterpret_cast<const char*>(data), size);
  corvane::fuzz::linear_text("html_to_text", html,
                             [](std::string_view t) { (void)corvane::html::html_to_text(t); });
  return 0;
}
