// Edge feedback for libFuzzer from gcc's -fsanitize-coverage=trace-pc: each
// instrumented block calls __sanitizer_cov_trace_pc, which bumps an 8-bit
// counter chosen by the caller's address. libFuzzer reads the counters as
// it reads those of clang's inline-8bit-counters instrumentation.
#include <cstddef>
#include <cstdint>

extern "C" void __sanitizer_cov_8bit_counters_init(std::uint8_t* begin, std::uint8_t* end);

namespace {

constexpr std::size_t COUNTERS = std::size_t{1} << 18;
std::uint8_t counters[COUNTERS];

// Registered before main, so before libFuzzer's first run.
[[maybe_unused]] const bool registered = [] {
  __sanitizer_cov_8bit_counters_init(counters, counters + COUNTERS);
  return true;
}();

}  // namespace

extern "C" __attribute__((no_sanitize_address, no_sanitize("undefined"))) void
__sanitizer_cov_trace_pc() {
  const auto pc = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
  ++counters[(pc ^ (pc >> 18)) & (COUNTERS - 1)];
}

// gcc's trace-cmp also reports floating-point comparisons, which libFuzzer
// has no hook for; they give no feedback.
extern "C" void __sanitizer_cov_trace_cmpf(float, float) {}
extern "C" void __sanitizer_cov_trace_cmpd(double, double) {}
