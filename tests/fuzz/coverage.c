// Coverage for libFuzzer from code that g++ instrumented: g++ offers
// -fsanitize-coverage=trace-pc (a call at every edge), which libFuzzer no
// longer reads, but not the counters that clang's -fsanitize=fuzzer makes;
// and clang 14 cannot compile this C++23 code base. Each edge's call counts
// in one of 64 Ki counters picked by its return address, and libFuzzer reads
// those as one module of 8-bit counters. Linked before libFuzzer's runtime,
// whose own trace_pc only reports that it is unsupported.
#include <stdint.h>

enum { kCounters = 1 << 16 };
static uint8_t counters[kCounters] __attribute__((aligned(64)));

void __sanitizer_cov_8bit_counters_init(uint8_t* start, uint8_t* stop);

__attribute__((no_sanitize_address)) void __sanitizer_cov_trace_pc(void) {
  uintptr_t pc = (uintptr_t)__builtin_return_address(0);
  counters[(pc ^ (pc >> 16)) & (kCounters - 1)]++;
}

// g++ also traces floating-point comparisons, which libFuzzer has no use for.
void __sanitizer_cov_trace_cmpf(float a, float b) { (void)a, (void)b; }
void __sanitizer_cov_trace_cmpd(double a, double b) { (void)a, (void)b; }

__attribute__((constructor)) static void register_counters(void) {
  __sanitizer_cov_8bit_counters_init(counters, counters + kCounters);
}
