#include "capture/fullscreen.hpp"

#include <string_view>

#include "capture/overlay.hpp"
#include "codec/base64.hpp"
#include "codec/image_codec.hpp"

namespace vellumin {

namespace {

constexpr std::string_view kPrefix = "data:image/png;base64,";

// x + width as a 32-bit sum, wrapping as the hardware does rather than
// overflowing a signed int: a monitor whose edge passes INT32_MAX then holds
// no pointer, and the choice falls back to the primary monitor.
int32_t edge(int32_t origin, uint32_t extent) {
  return static_cast<int32_t>(static_cast<uint32_t>(origin) + extent);
}

ScreenMonitor* monitor_under_pointer(std::vector<std::unique_ptr<ScreenMonitor>>& monitors,
                                     int32_t cx, int32_t cy) {
  for (auto& m : monitors) {
    // A getter that fails counts as 0, so a monitor of unknown size holds nothing.
    int32_t x = m->x().value_or(0);
    int32_t y = m->y().value_or(0);
    uint32_t width = m->width().value_or(0);
    uint32_t height = m->height().value_or(0);
    if (x <= cx && cx < edge(x, width) && y <= cy && cy < edge(y, height)) return m.get();
  }
  return nullptr;
}

ScreenMonitor* choose_monitor(App& app, std::vector<std::unique_ptr<ScreenMonitor>>& monitors) {
  ScreenMonitor* chosen = nullptr;
  if (auto pointer = app.windows().cursor_position())
    chosen = monitor_under_pointer(monitors, truncate_to_i32(pointer->x), truncate_to_i32(pointer->y));
  if (!chosen) {
    for (auto& m : monitors) {
      if (m->is_primary().value_or(false)) {
        chosen = m.get();
        break;
      }
    }
  }
  if (!chosen && !monitors.empty()) chosen = monitors.front().get();
  return chosen;
}

}  // namespace

Result<CaptureResult> capture_fullscreen(App& app) {
  auto monitors = app.screen().all_monitors();
  if (!monitors) return fail(std::move(monitors.error()));

  ScreenMonitor* monitor = choose_monitor(app, *monitors);
  if (!monitor) return fail("no monitor found");

  auto image = monitor->capture();
  if (!image) return fail(std::move(image.error()));

  auto png = ImageCodec::encode_png(image->width, image->height, image->pixels);
  if (!png) return fail(std::move(png.error()));

  // A 1080p screenshot is megabytes of text: build it once, at its final size.
  CaptureResult result;
  result.data_url.reserve(kPrefix.size() + (png->size() + 2) / 3 * 4);
  result.data_url.append(kPrefix);
  Base64Codec::encode_append(*png, result.data_url);
  result.width = image->width;
  result.height = image->height;
  return result;
}

}  // namespace vellumin
