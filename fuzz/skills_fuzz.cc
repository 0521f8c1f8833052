// Skill parsing over any text: parse_skill splits the front matter and
// decodes its YAML; no crash, and a skill that parses has its two required
// fields.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "server/skills.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto r = corvane::server::skills::parse_skill(text, "fuzz.md");
  if (r) {
    if (r->first.name.empty() || r->first.description.empty()) std::abort();
  } else {
    (void)r.error().display();
  }
  return 0;
}
