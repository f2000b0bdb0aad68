// capture_fullscreen on a real X server, beside the two usual command-line
// ways of taking the same screenshot, timed as whole processes. Run under
// tests/with_desktop.sh; VELLUMIN_SCREEN sets the screen's size.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "lib/dispatcher.hpp"
#include "pages/page_message.hpp"
#include "platform/json.hpp"
#include "platform/linux/services.hpp"
#include "platform/linux/x11_headers.hpp"
#include "screenshot.hpp"
#include "test_platform.hpp"

namespace vellumin {
namespace {

// The screen shows a screenshot-like picture, so the PNG stage meets real
// content and not a flat black root window.
struct PaintedScreen {
  // Left null when DISPLAY is unset or the server cannot be opened; ready() skips every case in
  // that state. The connection stays open, so the painted window stays on screen.
  Display* display = nullptr;
  uint32_t width = 0, height = 0;

  PaintedScreen() {
    if (!std::getenv("DISPLAY") || !(display = XOpenDisplay(nullptr))) return;
    int screen = DefaultScreen(display);
    width = uint32_t(DisplayWidth(display, screen));
    height = uint32_t(DisplayHeight(display, screen));
    XSetWindowAttributes attributes{};
    // Override-redirect keeps the window manager from placing or decorating the window, so it
    // covers the whole screen from 0, 0.
    attributes.override_redirect = True;
    Window window = XCreateWindow(display, DefaultRootWindow(display), 0, 0, width, height, 0, CopyFromParent,
                                  InputOutput, CopyFromParent, CWOverrideRedirect, &attributes);
    XMapRaised(display, window);
    // Waits until the server has processed the map before the image is built and drawn.
    XSync(display, False);
    const auto& rgba = bench::screenshot(width, height);
    // Created without pixel data; the buffer is allocated next from bytes_per_line, and
    // XDestroyImage frees it together with the image.
    XImage* image = XCreateImage(display, DefaultVisual(display, screen), unsigned(DefaultDepth(display, screen)),
                                 ZPixmap, 0, nullptr, width, height, 32, 0);
    image->data = static_cast<char*>(malloc(size_t(image->bytes_per_line) * height));
    for (uint32_t y = 0; y < height; ++y)
      for (uint32_t x = 0; x < width; ++x) {
        const uint8_t* p = &rgba[(size_t(y) * width + x) * 4];
        // Packs red, green and blue into bits 16-23, 8-15 and 0-7 of the pixel value; alpha is
        // dropped.
        XPutPixel(image, int(x), int(y), (unsigned long)p[0] << 16 | p[1] << 8 | p[2]);
      }
    GC gc = XCreateGC(display, window, 0, nullptr);
    for (int i = 0; i < 3; ++i) {  // again once the map's exposure has been served
      XPutImage(display, window, gc, image, 0, 0, 0, 0, width, height);
      XSync(display, False);
      usleep(100000);
    }
    XFreeGC(display, gc);
    XDestroyImage(image);
  }
  // Used as the case label and as ffmpeg's capture size, e.g. "1920x1080".
  std::string size() const { return std::to_string(width) + "x" + std::to_string(height); }
};

// The screen is painted once per process, on first use, and every case shares it.
PaintedScreen& painted() {
  static PaintedScreen screen;
  return screen;
}

// capture_fullscreen needs an App: real screen capture, scripted pointer.
class BenchPlatform : public TestPlatform {
 public:
  // Replaces the TestPlatform's scripted capture with the X11 capture; everything else stays
  // TestPlatform's.
  ScreenCapture& screen() override { return *capture_; }

 private:
  std::unique_ptr<ScreenCapture> capture_ = make_x11_screen_capture();
};

bool ready(benchmark::State& state) {
  if (!painted().display) {
    state.SkipWithError("no X display: run under tests/with_desktop.sh");
    return false;
  }
  state.SetLabel(painted().size());
  return true;
}

// Times only the copy of the first monitor's pixels from the server: no PNG, base64 or JSON.
void BM_X11CaptureStage(benchmark::State& state) {
  if (!ready(state)) return;
  auto capture = make_x11_screen_capture();
  auto monitors = capture->all_monitors();
  if (!monitors || monitors->empty()) return state.SkipWithError("no monitor");
  for (auto _ : state) {
    auto image = monitors->front()->capture();
    if (!image) return state.SkipWithError(image.error().c_str());
    benchmark::DoNotOptimize((*image)->pixels.data());
  }
}

// The whole command as the page gets it: monitors, pointer, copy, PNG, base64, JSON.
void BM_X11CaptureFullscreenCommand(benchmark::State& state) {
  if (!ready(state)) return;
  BenchPlatform platform;
  platform.pointer = {10, 10};
  // Asked for once, before the timed loop.
  App& app = platform.app();
  (void)app;
  size_t bytes = 0;
  for (auto _ : state) {
    // Each iteration runs the whole command through the dispatcher and encodes its answer as the
    // page receives it.
    auto answer = platform.call(invoke_handler, "capture_fullscreen");
    if (!answer) return state.SkipWithError(answer.error().c_str());
    std::string text = encode_page_answer(*answer);
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.counters["json_bytes"] = double(bytes);
}

// Times whole processes, start-up included, with their output thrown away; any non-zero exit
// status skips the case.
void run_process(benchmark::State& state, const std::string& command) {
  if (!ready(state)) return;
  for (auto _ : state) {
    int status = std::system((command + " > /dev/null 2>&1").c_str());
    if (status != 0) return state.SkipWithError(("failed: " + command).c_str());
  }
}

void BM_ImportWindowRootProcess(benchmark::State& state) {
  run_process(state, "import -window root png:-");
}

void BM_FfmpegX11grabProcess(benchmark::State& state) {
  // The capture size comes from the painted screen, so ffmpeg grabs the same area the other cases
  // read.
  const char* display = std::getenv("DISPLAY");
  run_process(state, std::string("ffmpeg -loglevel error -f x11grab -video_size ") + painted().size() + " -i " +
                         (display ? display : ":0") + " -frames:v 1 -f image2pipe -vcodec png -");
}

BENCHMARK(BM_X11CaptureStage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_X11CaptureFullscreenCommand)->Unit(benchmark::kMillisecond);
// Fixed at ten iterations, because each one starts a full external process.
BENCHMARK(BM_ImportWindowRootProcess)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_FfmpegX11grabProcess)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
}  // namespace vellumin
