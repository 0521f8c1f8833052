// Shared pieces of the fuzz targets: the linear-time guard and helpers that
// cut the fuzzer's bytes into arguments.
#pragma once

#include <time.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::fuzz {

// CPU time of the calling thread in nanoseconds (the machine may be busy,
// so wall time would blame the code for its neighbours).
inline std::uint64_t thread_ns() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000u +
         static_cast<std::uint64_t>(ts.tv_nsec);
}

// Nanoseconds per input byte allowed to a scan that must be linear, under
// the sanitizers and the coverage counters; CORVANE_FUZZ_NS_PER_BYTE
// overrides it. Generous: a scan that is quadratic in its input exceeds it
// by orders of magnitude on the amplified inputs the harnesses build.
inline std::uint64_t ns_per_byte() {
  static const std::uint64_t value = [] {
    const char* s = std::getenv("CORVANE_FUZZ_NS_PER_BYTE");
    return s && *s ? std::strtoull(s, nullptr, 10) : 5000;
  }();
  return value;
}

// Runs `f` and aborts (a finding for libFuzzer) when it takes more than a
// fixed 50 ms plus ns_per_byte() for each of `size` bytes. The first time
// for each `what`, `f` runs once more before it is timed, so that building
// the process-wide patterns is not counted. A run over the bound is tried
// twice more and only fails when each try is over it: a busy machine stalls
// a run now and then (page faults, the sanitizer's quarantine), a slow
// input is slow every time.
template <class F>
void linear(const char* what, std::size_t size, F&& f) {
  static std::vector<const char*> warmed;
  bool first = true;
  for (const char* w : warmed) first = first && w != what;
  if (first) {
    warmed.push_back(what);
    f();
  }
  const std::uint64_t allowed = 50000000u + ns_per_byte() * (size + 1);
  std::uint64_t spent = 0;
  for (int attempt = 0; attempt < 3; ++attempt) {
    const std::uint64_t start = thread_ns();
    f();
    spent = thread_ns() - start;
    if (spent <= allowed) return;
  }
  std::fprintf(stderr, "%s: %llu ns for %zu bytes (allowed %llu): not linear\n", what,
               static_cast<unsigned long long>(spent), size,
               static_cast<unsigned long long>(allowed));
  std::abort();
}

// `text` repeated up to about `target` bytes (at most `max_copies` times):
// a construct that costs time quadratic in how often it occurs shows up on
// the repetition long before it does on the fuzzer's short inputs.
inline std::string amplify(std::string_view text, std::size_t target = 1 << 15,
                           std::size_t max_copies = 1 << 12) {
  std::string out;
  if (text.empty()) return out;
  std::size_t copies = target / text.size();
  if (copies > max_copies) copies = max_copies;
  if (copies < 1) copies = 1;
  out.reserve(copies * text.size());
  for (std::size_t i = 0; i < copies; ++i) out.append(text);
  return out;
}

// The pieces of `text` between line feeds (a final piece after the last
// one included, as a list of lines handed in by a caller would hold it).
inline std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      out.emplace_back(text.substr(start));
      return out;
    }
    out.emplace_back(text.substr(start, nl - start));
    start = nl + 1;
  }
}

}  // namespace corvane::fuzz
