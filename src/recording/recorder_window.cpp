#include "recording/recorder_window.hpp"

#include "capture/overlay.hpp"

namespace vellumin {

namespace {
constexpr const char* kRecorderLabel = "recorder";
}

Status show_recorder(App& app) {
  WindowManager& windows = app.windows();
  if (!windows.get_by_label(kRecorderLabel)) return fail("recorder window missing");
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
  // Best-effort, like every placement: the size is set even when the move failed.
  (void)windows.set_position(kRecorderLabel, x, y);
  (void)windows.set_size(kRecorderLabel, width, height);
  return {};
}

}  // namespace vellumin
