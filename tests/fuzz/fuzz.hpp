#pragma once
// What every harness here shares: libFuzzer's entry point, and a check that
// ends the run with a message when an invariant fails (a finding).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#define VELLUMIN_FUZZ_EXPECT(condition)                                                         \
  do {                                                                                          \
    if (!(condition)) {                                                                         \
      std::fprintf(stderr, "%s:%d: expected %s\n", __FILE__, __LINE__, #condition);             \
      std::abort();                                                                             \
    }                                                                                           \
  } while (0)

namespace vellumin::fuzz {
inline std::string_view text_of(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}
}  // namespace vellumin::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
