// The five skill documents compiled into the module: the methodology of the
// tools grep, read_source, list_source, github_issues and repo_management
// that a server built on this module offers. Constant data; thread-safe.
#pragma once

#include <span>
#include <string_view>

namespace corvane::server::skills {

struct BundledDocument {
  std::string_view key;   // equals the document's front-matter name
  std::string_view text;  // a complete skill document, LF line ends
};

// The documents in the order the registry appends them.
std::span<const BundledDocument> bundled_documents();

}  // namespace corvane::server::skills
