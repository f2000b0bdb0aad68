#include "recording/recorder_window.hpp"

#include "capture/fullscreen.hpp"
#include "capture/overlay.hpp"
#include "recording/rec_state.hpp"

namespace vellumin {

namespace {

constexpr const char* kRecorderLabel = "recorder";

// The picture the recorder window shows now, if it shows one.
std::shared_ptr<Snapshot> shown_picture(App& app) {
  auto& state = app.state<RecState>();
  if (state.picture && app.windows().backdrop(kRecorderLabel) != state.picture->image()) state.picture = nullptr;
  return state.picture;
}

// The page draws this picture, dimmed around the frame: without a compositing
// manager nothing else could dim the screen below, and a page drawn opaque
// needs no compositing of its own. Without one, the page shows what it has.
void hold_picture(App& app, Result<std::shared_ptr<Snapshot>> grabbed) {
  auto& state = app.state<RecState>();
  state.picture = grabbed ? *grabbed : nullptr;
  (void)app.windows().set_backdrop(kRecorderLabel, state.picture ? state.picture->image() : nullptr, kRecorderDim);
}

bool same_place(const MonitorInfo& m, int32_t x, int32_t y, uint32_t width, uint32_t height) {
  return m.x == x && m.y == y && m.width == width && m.height == height;
}

}  // namespace

Status show_recorder(App& app) {
  WindowManager& windows = app.windows();
  if (!windows.get_by_label(kRecorderLabel)) return fail("recorder window missing");
  // Copied before the window covers the screen; a recorder already on screen
  // over that monitor keeps the picture it shows rather than copying itself.
  hold_picture(app, grab_monitor_under_pointer(app, shown_picture(app)));
  place_on_cursor_monitor(app, kRecorderLabel);
  if (auto shown = windows.show(kRecorderLabel); !shown) return shown;
  (void)windows.set_always_on_top(kRecorderLabel, true);
  (void)windows.set_focus(kRecorderLabel);
  // The page starts afresh on this event, so it goes last, once the window is up.
  return app.bridge().emit_to(kRecorderLabel, "recorder:show", nullptr);
}

Status move_recorder(App& app, int32_t x, int32_t y, uint32_t width, uint32_t height) {
  WindowManager& windows = app.windows();
  if (!windows.get_by_label(kRecorderLabel)) return fail("recorder window missing");
  // The monitor it goes to, copied before it lies over it.
  if (auto shown = shown_picture(app); shown && !same_place(shown->monitor(), x, y, width, height))
    hold_picture(app, grab_monitor_at(app, x, y));
  // Best-effort, like every placement: the size is set even when the move failed.
  (void)windows.set_position(kRecorderLabel, x, y);
  (void)windows.set_size(kRecorderLabel, width, height);
  return {};
}

}  // namespace vellumin
