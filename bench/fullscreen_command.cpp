// The full-screen command as the page reaches it: the dispatcher runs
// capture_fullscreen on a monitor holding the screenshot-like image, and the
// page protocol writes the answer's wire text. Only the screen copy itself
// is left out (see x11_capture_bench.cpp for the real X server).
#include <benchmark/benchmark.h>

#include "lib/dispatcher.hpp"
#include "pages/page_message.hpp"
#include "screenshot.hpp"
#include "test_platform.hpp"

namespace vellumin::bench {
namespace {

void BM_FullscreenPathCommand(benchmark::State& state) {
  const auto w = uint32_t(state.range(0)), h = uint32_t(state.range(1));
  TestPlatform platform;
  MemoryPlatform::ScreenMonitorScript monitor;
  monitor.width = w;
  monitor.height = h;
  monitor.is_primary = true;
  monitor.image = RgbaImage{w, h, screenshot(w, h)};
  platform.screen_monitors = {monitor};
  size_t wire_bytes = 0;
  for (auto _ : state) {
    auto answer = platform.call(invoke_handler, "capture_fullscreen");
    if (!answer) return state.SkipWithError(answer.error().c_str());
    std::string wire = encode_page_answer(*answer);
    wire_bytes = wire.size();
    benchmark::DoNotOptimize(wire.data());
  }
  state.counters["wire_bytes"] = double(wire_bytes);
}

BENCHMARK(BM_FullscreenPathCommand)
    ->Args({1920, 1080})
    ->Args({3840, 2160})
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vellumin::bench
