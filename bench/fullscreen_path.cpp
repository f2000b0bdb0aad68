// The full-screen path, from the captured RGBA buffer to the answer's JSON
// text, stage by stage and whole, at 1080p and 4K; libpng at its defaults on
// the same image for comparison.
//
//   vellumin_bench --benchmark_filter=FullscreenPath   the whole path only
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#if __has_include(<png.h>)
#include <png.h>
#define VELLUMIN_BENCH_LIBPNG 1
#endif

#include "codec/base64.hpp"
#include "codec/image_codec.hpp"
#include "codec/png_writer.hpp"
#include "platform/json.hpp"
#include "platform/types.hpp"
#include "screenshot.hpp"

namespace vellumin::bench {
namespace {

constexpr std::string_view kPrefix = "data:image/png;base64,";

std::string data_url(const std::vector<uint8_t>& png) {
  std::string url;
  url.reserve(kPrefix.size() + (png.size() + 2) / 3 * 4);
  url.append(kPrefix);
  Base64Codec::encode_append(png, url);
  return url;
}

// The answer written with nlohmann's ordered JSON, compact.
std::string json_dump(CaptureResult r) {
  Json j;
  j["data_url"] = std::move(r.data_url);
  j["width"] = r.width;
  j["height"] = r.height;
  return j.dump();
}

// The same text built directly: the data URL needs no escaping.
std::string json_direct(const CaptureResult& r) {
  std::string w = std::to_string(r.width), h = std::to_string(r.height);
  std::string out;
  out.reserve(r.data_url.size() + w.size() + h.size() + 40);
  out.append("{\"data_url\":\"").append(r.data_url).append("\",\"width\":").append(w);
  out.append(",\"height\":").append(h).append("}");
  return out;
}

void set_png_counters(benchmark::State& state, uint32_t w, uint32_t h, size_t png_bytes) {
  state.SetBytesProcessed(int64_t(state.iterations()) * w * h * 4);
  state.counters["png_bytes"] = double(png_bytes);
  state.counters["ratio"] = double(png_bytes) / (double(w) * h * 4);
}

uint32_t arg_w(const benchmark::State& s) { return uint32_t(s.range(0)); }
uint32_t arg_h(const benchmark::State& s) { return uint32_t(s.range(1)); }

size_t libpng_default_size(uint32_t w, uint32_t h);

// The writer as the program calls it (strips on every core), and on the
// calling thread alone; `vs_libpng` is the file's size against libpng's
// defaults on the same image.
void png_encode_case(benchmark::State& state, unsigned strips) {
  const uint32_t w = arg_w(state), h = arg_h(state);
  const auto& rgba = screenshot(w, h);
  size_t bytes = 0;
  for (auto _ : state) {
    auto png = png::write_rgba8(w, h, rgba, {.strips = strips});
    if (!png) return state.SkipWithError(png.error().c_str());
    bytes = png->size();
    benchmark::DoNotOptimize(png->data());
  }
  set_png_counters(state, w, h, bytes);
  if (size_t libpng = libpng_default_size(w, h)) state.counters["vs_libpng"] = double(bytes) / double(libpng);
}

void BM_PngEncode(benchmark::State& state) { png_encode_case(state, 0); }
void BM_PngEncodeOneThread(benchmark::State& state) { png_encode_case(state, 1); }

// The writer's settings one by one, at 1080p: level, then filter
// (0-4 one filter for every row, 5 adaptive).
void BM_PngEncodeOptions(benchmark::State& state) {
  const uint32_t w = 1920, h = 1080;
  const auto& rgba = screenshot(w, h);
  png::WriteOptions options{int(state.range(0)), png::RowFilter(state.range(1))};
  size_t bytes = 0;
  for (auto _ : state) {
    auto png = png::write_rgba8(w, h, rgba, options);
    if (!png) return state.SkipWithError(png.error().c_str());
    bytes = png->size();
    benchmark::DoNotOptimize(png->data());
  }
  set_png_counters(state, w, h, bytes);
}

#ifdef VELLUMIN_BENCH_LIBPNG
// libpng into memory; level < 0 leaves its default (zlib's default level and
// every filter, chosen per row).
std::vector<uint8_t> libpng_encode(uint32_t w, uint32_t h, const std::vector<uint8_t>& rgba, int level) {
  std::vector<uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, size_t n) {
        auto* v = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(p));
        v->insert(v->end(), data, data + n);
      },
      nullptr);
  png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (level >= 0) {
    png_set_compression_level(png, level);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
  }
  png_write_info(png, info);
  for (uint32_t y = 0; y < h; ++y) png_write_row(png, rgba.data() + size_t(y) * w * 4);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

void libpng_case(benchmark::State& state, int level) {
  const uint32_t w = arg_w(state), h = arg_h(state);
  const auto& rgba = screenshot(w, h);
  size_t bytes = 0;
  for (auto _ : state) {
    auto png = libpng_encode(w, h, rgba, level);
    if (png.empty()) return state.SkipWithError("libpng failed");
    bytes = png.size();
    benchmark::DoNotOptimize(png.data());
  }
  set_png_counters(state, w, h, bytes);
}

void BM_LibpngDefault(benchmark::State& state) { libpng_case(state, -1); }
void BM_LibpngLevel1(benchmark::State& state) { libpng_case(state, 1); }

size_t libpng_default_size(uint32_t w, uint32_t h) { return libpng_encode(w, h, screenshot(w, h), -1).size(); }
#else
size_t libpng_default_size(uint32_t, uint32_t) { return 0; }
#endif

void BM_DataUrl(benchmark::State& state) {
  const auto& png = screenshot_png(arg_w(state), arg_h(state));
  for (auto _ : state) {
    auto url = data_url(png);
    benchmark::DoNotOptimize(url.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(png.size()));
  state.counters["png_bytes"] = double(png.size());
}

template <std::string (*Build)(CaptureResult)>
void json_case(benchmark::State& state) {
  const uint32_t w = arg_w(state), h = arg_h(state);
  const auto& png = screenshot_png(w, h);
  const std::string url = data_url(png);
  for (auto _ : state) {
    state.PauseTiming();
    CaptureResult r{url, w, h};  // the copy is not the stage's work
    state.ResumeTiming();
    auto text = Build(std::move(r));
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(url.size()));
  state.counters["png_bytes"] = double(png.size());
}

std::string json_direct_moved(CaptureResult r) { return json_direct(r); }

void BM_JsonDump(benchmark::State& state) { json_case<json_dump>(state); }
void BM_JsonDirect(benchmark::State& state) {
  const uint32_t w = arg_w(state), h = arg_h(state);
  CaptureResult r{data_url(screenshot_png(w, h)), w, h};
  if (json_direct(r) != json_dump(r)) return state.SkipWithError("the direct text differs from the JSON dump");
  json_case<json_direct_moved>(state);
}

// Capture buffer to JSON text, as capture_fullscreen and the dispatcher do
// it: the answer written by nlohmann's dump, or built directly.
template <std::string (*Answer)(CaptureResult)>
void fullscreen_path(benchmark::State& state) {
  const uint32_t w = arg_w(state), h = arg_h(state);
  const auto& rgba = screenshot(w, h);
  size_t png_bytes = 0, text_bytes = 0;
  for (auto _ : state) {
    auto png = ImageCodec::encode_png(w, h, rgba);
    if (!png) return state.SkipWithError(png.error().c_str());
    png_bytes = png->size();
    std::string text = Answer(CaptureResult{data_url(*png), w, h});
    text_bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  set_png_counters(state, w, h, png_bytes);
  state.counters["json_bytes"] = double(text_bytes);
}

void BM_FullscreenPath(benchmark::State& state) { fullscreen_path<json_direct_moved>(state); }
void BM_FullscreenPathNlohmannDump(benchmark::State& state) { fullscreen_path<json_dump>(state); }

// With --benchmark_repetitions, "min" is the figure least disturbed by other
// work on the machine.
double fastest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

void sizes(benchmark::internal::Benchmark* b) {
  b->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);
}

BENCHMARK(BM_PngEncode)->Apply(sizes);
BENCHMARK(BM_PngEncodeOneThread)->Apply(sizes);
#ifdef VELLUMIN_BENCH_LIBPNG
BENCHMARK(BM_LibpngDefault)->Apply(sizes);
BENCHMARK(BM_LibpngLevel1)->Apply(sizes);
#endif
BENCHMARK(BM_DataUrl)->Apply(sizes);
BENCHMARK(BM_JsonDump)->Apply(sizes);
BENCHMARK(BM_JsonDirect)->Apply(sizes);
BENCHMARK(BM_FullscreenPath)->Apply(sizes);
BENCHMARK(BM_FullscreenPathNlohmannDump)->Apply(sizes);
BENCHMARK(BM_PngEncodeOptions)
    ->ArgsProduct({{1, 2, 3, 4, 6}, {0, 1, 2, 3, 4, 5}})
    ->ArgNames({"level", "filter"})
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", fastest);

}  // namespace
}  // namespace vellumin::bench

// glibc hands large freed blocks back to the system by thresholds that rise
// with the largest block freed so far, so the order in which cases run would
// decide whether each iteration faults its megabytes of strings in afresh
// (about 3 ms a megabyte on this kind of machine). Fixed thresholds measure
// every case as a long-running process does after its first captures.
int main(int argc, char** argv) {
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
