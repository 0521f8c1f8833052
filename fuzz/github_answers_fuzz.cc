// The readers of GitHub answers: any JSON text rendered as the listing and
// search render what the API sends, for every kind of answer and request.
// No crash.
//
// The single-item readers (timeline, reviews, the discussion document
// builder) are driven by github_fetch_fuzz.cc, the drill-down of the
// element cache by element_cache_fuzz.cc.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzzer/FuzzedDataProvider.h"
#include "github/issues.h"

namespace github = corvane::github;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  static constexpr github::AnswerKind WHAT[] = {
      github::AnswerKind::list, github::AnswerKind::search, github::AnswerKind::discussion_list,
      github::AnswerKind::discussion_search};
  static constexpr const char* KINDS[] = {"issue", "pr", "discussion", "all"};
  static constexpr const char* STATES[] = {"open", "closed", "all"};
  const github::AnswerKind what = in.PickValueInArray(WHAT);
  const char* kind = in.PickValueInArray(KINDS);
  const char* state = in.PickValueInArray(STATES);
  const std::string query = in.ConsumeRandomLengthString(16);
  const std::string body = in.ConsumeRemainingBytesAsString();
  (void)github::render_answer(what, body, "octo/repo", kind, state, query);
  return 0;
}
