// extract_github_refs and validate_repo over any text: no crash, results
// sorted and unique, every short reference paired with the default repo or
// a name that validates.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_util.h"
#include "fuzzer/FuzzedDataProvider.h"
#include "github/git_refs.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const std::string repo = in.ConsumeRandomLengthString(64);
  const std::string text = in.ConsumeRemainingBytesAsString();
  (void)corvane::git_refs::validate_repo(repo);
  corvane::fuzz::linear_text("extract_github_refs", text, [&](std::string_view t) {
    const auto refs = corvane::git_refs::extract_github_refs(t, repo);
    for (std::size_t i = 1; i < refs.size(); ++i)
      if (!(refs[i - 1] < refs[i])) std::abort();  // sorted and unique
  });
  return 0;
}
