#include "shell/window_events.hpp"

#include "capture/overlay.hpp"
#include "hotkeys/hotkeys.hpp"
#include "recording/rec_state.hpp"

namespace vellumin {

namespace {

// The page stops a running recording on the stop key's event, and then
// offers it for saving; otherwise it gives up what it was doing (a
// countdown included) and brings the main window back, as its Cancel does.
void close_recorder(App& app) {
  if (app.state<RecState>().session.has_value()) {
    (void)app.bridge().emit_to("recorder", "rec:stop", Json(nullptr));
    return;
  }
  (void)app.windows().hide("recorder");
  (void)app.bridge().emit_to("recorder", "recorder:close", Json(nullptr));
}

}  // namespace

void on_window_event(App& app, std::string_view label, WindowEvent event) {
  // Whatever the page said, or could not say as its window went.
  (void)resume_shortcuts(app, app.state<KeyCaptureState>(), label);
  if (event != WindowEvent::CloseRequested) return;
  // Asked of a window already off the screen (a message sent to it): nothing to give up.
  if (auto shown = app.windows().is_visible(label); !shown || !*shown) return;
  if (label == "recorder") return close_recorder(app);
  if (label == "overlay") {
    (void)cancel_capture(app);
    return;
  }
  (void)app.windows().hide(label);
}

}  // namespace vellumin
