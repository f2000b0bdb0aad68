#include "capture/overlay.hpp"

#include "capture/fullscreen.hpp"
#include "platform/monitor_geometry.hpp"

#include <cmath>
#include <limits>
#include <mutex>
#include <utility>

namespace vellumin {

namespace {

constexpr std::string_view kOverlay = "overlay";
constexpr std::string_view kCaptureStart = "capture:start";

std::optional<Monitor> monitor_under_pointer(WindowManager& windows) {
  auto pointer = windows.cursor_position();
  if (!pointer) return std::nullopt;
  int32_t cx = truncate_to_i32(pointer->x);
  int32_t cy = truncate_to_i32(pointer->y);
  auto monitors = windows.available_monitors();
  if (!monitors) return std::nullopt;
  for (auto& m : *monitors)
    if (monitor_holds(m, cx, cy)) return std::move(m);
  return std::nullopt;
}

// A full-screen capture is a copy to the clipboard, made as soon as the PNG
// is there rather than once the page has fetched the picture and handed it
// back (megabytes of text each way); unless the capture has ended by then.
void copy_when_encoded(App& app, const std::shared_ptr<Snapshot>& shot) {
  std::weak_ptr<Snapshot> weak = shot;
  shot->when_encoded([&app, weak](const EncodedResult& encoded) {
    if (!encoded) return;
    app.runtime().run_on_main_loop([&app, weak] {
      auto shot = weak.lock();
      auto& state = app.state<OverlayState>();
      auto png = shot ? shot->encoded() : nullptr;
      if (!png || state.frozen != shot) return;
      const RgbaImage& image = *shot->image();
      if (app.clipboard().write_image(image.width, image.height, image.pixels, png->png)) state.on_clipboard = shot;
    });
  });
}

// The screen is copied before any window of ours is shown, moved or focused:
// the screenshot is what the user saw when asking for it, and the overlay can
// show it from its first frame. A capture asked for while one is on screen
// keeps the frozen screen the user looks at, if it is of the same monitor.
std::shared_ptr<Snapshot> freeze_screen(App& app, OverlayState& state, const std::string& mode) {
  std::shared_ptr<Snapshot> current = frozen_screen(app, state);
  // A hotkey's press copied the screen before anything could change on it.
  if (auto pressed = app.screen().take_copy_at_press(); pressed && !current)
    current = std::make_shared<Snapshot>(std::move(pressed->image), std::move(pressed->monitor));
  auto shot = grab_monitor_under_pointer(app, std::move(current));
  // Without one, capture_fullscreen tries again and reports what fails.
  state.frozen = shot ? *shot : nullptr;
  // A full-screen capture copies the whole file as it is: encoded at once.
  // A page that shows the screenshot reads its pixels from the backdrop.
  if (state.frozen && mode == "fullscreen") {
    Snapshot::encode(state.frozen, app.tasks());
    copy_when_encoded(app, state.frozen);
  }
  return state.frozen;
}

// A capture that cannot go on: nothing of it is kept or parked.
void drop_capture(App& app, OverlayState& state) {
  state.frozen = nullptr;
  (void)app.windows().set_backdrop(kOverlay, nullptr, 0);
  std::lock_guard guard(state.lock);
  state.pending_mode.reset();
}

Status tell_page(App& app, OverlayState& state, const std::string& mode) {
  if (state.ready.load()) return app.bridge().emit_to(kOverlay, kCaptureStart, Json(mode));

  // The page has not subscribed yet: overlay_ready delivers the latest request.
  std::lock_guard guard(state.lock);
  state.pending_mode = mode;
  return {};
}

}  // namespace

std::shared_ptr<Snapshot> frozen_screen(App& app, OverlayState& state) {
  if (state.frozen && app.windows().backdrop(kOverlay) != state.frozen->image()) state.frozen = nullptr;
  return state.frozen;
}

int32_t truncate_to_i32(double value) {
  if (std::isnan(value)) return 0;
  if (value >= double(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  if (value <= double(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);  // in range here, so the cast truncates toward zero
}

void place_on_cursor_monitor(App& app, std::string_view label) {
  WindowManager& windows = app.windows();
  std::optional<Monitor> target = monitor_under_pointer(windows);
  if (!target) {
    auto primary = windows.primary_monitor();
    if (!primary || !*primary) return;  // the window stays where it is
    target = std::move(**primary);
  }
  // The whole monitor, not its work area: the overlay covers the taskbar too.
  (void)windows.set_position(label, target->x, target->y);
  (void)windows.set_size(label, target->width, target->height);
}

Status open_overlay(App& app, const std::string& mode) {
  WindowManager& windows = app.windows();
  if (!windows.get_by_label(kOverlay)) return fail("overlay window missing");
  auto& state = app.state<OverlayState>();
  if (state.recorder_keys_armed.load() || state.recording_runs.load()) return fail("a recording is under way");

  // A timed capture is taken when its countdown ends, and counts down over
  // the live screen: the page shapes the window to its countdown.
  bool timed = mode == "timed";
  std::shared_ptr<Snapshot> frozen = timed ? nullptr : freeze_screen(app, state, mode);
  if (timed) state.frozen = nullptr;
  place_on_cursor_monitor(app, kOverlay);
  // After the placement, whose pointer query would wait for the X server to
  // take in the picture.
  (void)windows.set_backdrop(kOverlay, frozen ? frozen->image() : nullptr, kFrozenDim);
  (void)windows.set_shape(kOverlay, timed ? std::optional(std::vector<PixelRect>{}) : std::nullopt);
  // What the page drew for the last capture stays off screen until it has
  // drawn this one (reveal_window).
  (void)windows.hold_page(kOverlay);
  // The page hears of the capture before its window is shown: it has work to
  // do before it can be seen, and what it draws by the time the web view
  // draws again on showing goes into that first frame.
  Status told = tell_page(app, state, mode);
  if (auto shown = windows.show(kOverlay); !shown) {
    drop_capture(app, state);
    return shown;
  }
  (void)windows.set_always_on_top(kOverlay, true);
  (void)windows.set_focus(kOverlay);
  return told;
}

Status start_capture(App& app, const std::string& mode) { return open_overlay(app, mode); }

// While no capture is on screen: the hidden overlay takes the primary
// monitor's size, at which its page lays itself out, and what its frozen
// screen takes is made ready, so that the first capture costs what later
// ones do.
void prepare_overlay(App& app) {
  WindowManager& windows = app.windows();
  auto visible = windows.is_visible(kOverlay);
  auto primary = windows.primary_monitor();
  if (!visible || *visible || !primary || !*primary) return;
  const Monitor& m = **primary;
  (void)windows.set_position(kOverlay, m.x, m.y);
  (void)windows.set_size(kOverlay, m.width, m.height);
  (void)windows.prepare_backdrop(kOverlay, m.width, m.height);
}

Status overlay_ready(App& app, OverlayState& state) {
  // Set first, so every later open_overlay sends its mode at once.
  state.ready.exchange(true);
  std::optional<std::string> mode;
  {
    std::lock_guard guard(state.lock);
    mode = std::exchange(state.pending_mode, std::nullopt);
  }
  if (!mode) {
    prepare_overlay(app);
    return {};
  }
  return app.bridge().emit_to(kOverlay, kCaptureStart, Json(*mode));
}

Status cancel_capture(App& app) {
  WindowManager& windows = app.windows();
  // The capture is over: its pixels and PNG are let go.
  auto& state = app.state<OverlayState>();
  state.frozen = nullptr;
  state.last_answer = nullptr;
  state.on_clipboard = nullptr;
  // A closed overlay has nothing left to hide.
  if (!windows.get_by_label(kOverlay)) return {};
  return windows.hide(kOverlay);
}

Status reveal_window(App& app, std::string_view label, std::optional<uint16_t> mark) {
  return app.windows().reveal_page(label, mark);
}

}  // namespace vellumin
