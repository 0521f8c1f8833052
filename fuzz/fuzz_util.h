// Shared pieces of the fuzz targets: the linear-time guard and helpers that
// cut the fuzzer's bytes into arguments.
#pragma once

#include <time.h>

#include <algorithm>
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

// How much larger the second form of an input is than the first, and the
// largest growth of its cost that a linear path shows: a linear path costs
// about 16 times as much on the larger form, a quadratic one about 256
// times; 64 lies far enough from both that caches, the sanitizers and the
// machine's other work do not carry a linear path over it.
inline constexpr std::size_t GROWTH = 16;
inline constexpr std::uint64_t MAX_COST_GROWTH = 64;

// Inputs smaller than this many bytes are not judged: their cost is mostly
// that of calling in. Decided by the input, not by the clock, so that an
// input is judged or not alike on every machine and every run.
inline constexpr std::size_t JUDGED_FROM_BYTES = 128;

// The least CPU time of the calling thread that `reps` runs of `run(in)`
// take: other work on the machine only ever adds to a run's cost (an
// interrupt, a cold cache), so the least of a few is the run's own.
template <class Run, class In>
std::uint64_t least_cost(Run& run, const In& in, int reps) {
  std::uint64_t least = UINT64_MAX;
  for (int i = 0; i < reps; ++i) {
    const std::uint64_t start = thread_ns();
    run(in);
    const std::uint64_t spent = thread_ns() - start;
    if (spent < least) least = spent;
  }
  return least;
}

// Fails (aborts: a finding for libFuzzer) when the cost of `run` grows
// faster than its input: `make(1)` builds the input, of `bytes` bytes,
// `make(GROWTH)` the same input GROWTH times over (repeated, or each of its
// lists repeated), and `run` is timed on both in this process. Growth is
// judged rather than an absolute time, which would depend on the machine,
// the sanitizers and whatever else runs beside. The first time for each
// `what`, `run` goes once untimed, so that building the process-wide
// patterns is not counted.
template <class Make, class Run>
void linear(const char* what, std::size_t bytes, Make&& make, Run&& run) {
  if (bytes < JUDGED_FROM_BYTES) return;
  static std::vector<const char*> warmed;
  const auto small = make(std::size_t{1});
  bool first = true;
  for (const char* w : warmed) first = first && w != what;
  if (first) {
    warmed.push_back(what);
    run(small);
  }
  const std::uint64_t base = std::max<std::uint64_t>(least_cost(run, small, 3), 1);
  const auto large = make(GROWTH);
  // The larger form is timed again only while it seems over the bound.
  std::uint64_t grown = UINT64_MAX;
  for (int attempt = 0; attempt < 3; ++attempt) {
    grown = std::min(grown, least_cost(run, large, 1));
    if (grown <= MAX_COST_GROWTH * base) return;
  }
  std::fprintf(stderr,
               "%s: %llu ns for the input, %llu ns for it %zu times over (at most %llu times "
               "as much allowed): not linear\n",
               what, static_cast<unsigned long long>(base), static_cast<unsigned long long>(grown),
               GROWTH, static_cast<unsigned long long>(MAX_COST_GROWTH));
  std::abort();
}

// `text` `copies` times over.
inline std::string repeat(std::string_view text, std::size_t copies) {
  std::string out;
  out.reserve(text.size() * copies);
  for (std::size_t i = 0; i < copies; ++i) out.append(text);
  return out;
}

// linear() for a reader of one text: the text, and the text repeated.
template <class Run>
void linear_text(const char* what, std::string_view text, Run&& run) {
  linear(
      what, text.size(), [&](std::size_t copies) { return repeat(text, copies); },
      [&](const std::string& t) { run(std::string_view(t)); });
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
