// The way back, as save_png and copy_image take it: the page's data URL to
// bytes, and the PNG to RGBA pixels.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "codec/base64.hpp"
#include "codec/data_url.hpp"
#include "codec/image_codec.hpp"
#include "screenshot.hpp"

namespace vellumin::bench {
namespace {

// The data URL is built once, outside the loop, so each iteration times only decode_data_url;
// throughput counts the URL's text, not the decoded bytes.
void BM_DecodeDataUrl(benchmark::State& state) {
  const auto& png = screenshot_png(uint32_t(state.range(0)), uint32_t(state.range(1)));
  std::string url = "data:image/png;base64,";
  Base64Codec::encode_append(png, url);
  for (auto _ : state) {
    auto bytes = decode_data_url(url);
    if (!bytes) return state.SkipWithError(bytes.error().c_str());
    benchmark::DoNotOptimize(bytes->data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(url.size()));
}

// Decodes the cached PNG of the same screenshot; throughput is counted in decoded RGBA bytes, e.g.
// 1920 * 1080 * 4 = 8,294,400 per iteration at 1080p.
void BM_PngDecode(benchmark::State& state) {
  const uint32_t w = uint32_t(state.range(0)), h = uint32_t(state.range(1));
  const auto& png = screenshot_png(w, h);
  for (auto _ : state) {
    auto image = ImageCodec::load_from_memory(png);
    if (!image) return state.SkipWithError(image.error().c_str());
    benchmark::DoNotOptimize(image->pixels.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * w * h * 4);
  state.counters["png_bytes"] = double(png.size());
}

// Reported as the extra "min" statistic over repetitions, beside the mean and median.
double fastest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

void sizes(benchmark::internal::Benchmark* b) {
  b->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);
}

BENCHMARK(BM_DecodeDataUrl)->Apply(sizes);
BENCHMARK(BM_PngDecode)->Apply(sizes);

}  // namespace
}  // namespace vellumin::bench
