// The readers of pattern text: the Unicode class rewrite, the facts code
// search reads from a pattern, and the token reader under both. No crash,
// and time linear in the pattern: each input is read as it is and, when
// short, repeated to tens of kilobytes, so a construct whose cost grows with
// how often it occurs (a scan of the rest of the pattern at each one) fails
// the time bound. The rewrite also compiles whenever RE2 compiles the
// pattern as written.
#include <re2/re2.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz_util.h"
#include "grep/pattern_facts.h"
#include "util/pattern_syntax.h"
#include "util/regex.h"

namespace {

using corvane::util::PatternReader;
using corvane::util::PatternToken;

// Every token of `pattern`, classes member by member, and the flags of
// every group, as the readers that use the tokenizer walk it.
void tokenize(std::string_view pattern) {
  PatternReader reader(pattern);
  std::size_t i = 0;
  while (i < reader.size()) {
    const PatternToken t = reader.next(i);
    if (t.end <= i || t.end > reader.size()) std::abort();
    if (t.kind == PatternToken::Kind::Class) {
      bool negated = false;
      std::size_t j = reader.class_body(i, negated);
      bool first = true;
      while (j < t.end && j < reader.size()) {
        const PatternToken m = reader.next_in_class(j, first);
        if (m.end <= j) std::abort();
        first = false;
        if (m.kind == PatternToken::Kind::ClassEnd) break;
        if (PatternReader::starts_range(m) && m.end < reader.size() && pattern[m.end] == '-') {
          if (auto e = reader.range_end(m.end)) {
            j = e->end;
            continue;
          }
        }
        j = m.end;
      }
    }
    if (pattern[i] == '(' && i + 1 < reader.size() && pattern[i + 1] == '?')
      (void)reader.group_flags(i);
    i = t.end;
  }
}

void read_all(std::string_view pattern) {
  (void)corvane::util::unicode_classes(pattern);
  (void)corvane::grep::required_literal(pattern);
  (void)corvane::grep::required_literals(pattern, 1, 64);
  (void)corvane::grep::may_match_newline(pattern);
  (void)corvane::grep::octal_escape(pattern);
  (void)corvane::grep::has_any_byte(pattern);
  (void)corvane::grep::has_text_anchors(pattern);
  tokenize(pattern);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view pattern(reinterpret_cast<const char*>(data), size);
  corvane::fuzz::linear_text("pattern readers", pattern, [](std::string_view p) { read_all(p); });
  // The repeated form costs most of the time, so only one input in four
  // (by its last byte, which mutations change freely) gets it.
  if (size > 0 && size <= 256 && (data[size - 1] & 3) == 0) {
    // About 2 KiB, judged against 16 times as much.
    const std::string big = corvane::fuzz::amplify(pattern, 1 << 11);
    corvane::fuzz::linear_text("pattern readers (repeated input)", big,
                               [](std::string_view p) { read_all(p); });
  }
  if (size <= 512) {
    RE2::Options options;
    options.set_log_errors(false);
    options.set_max_mem(corvane::util::REGEX_MAX_MEM);
    const RE2 plain(re2::StringPiece(pattern.data(), pattern.size()), options);
    if (plain.ok() && !corvane::util::compile_regex(pattern).has_value()) {
      std::fprintf(stderr, "RE2 compiles the pattern, its rewrite does not\n");
      std::abort();
    }
  }
  return 0;
}
