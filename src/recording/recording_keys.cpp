#include "recording/recording_keys.hpp"

#include <array>
#include <utility>

#include "capture/overlay_state.hpp"
#include "hotkeys/hotkeys.hpp"
#include "recording/rec_state.hpp"

namespace vellumin {

namespace {

// Owns its action word; called by the registry under its table lock, so the
// capture hotkeys come back from the main loop once it has returned.
//
// Stop and discard act on the encoder here, at the press: the page hears of
// them through an event and may be slow to answer (a loaded machine, a page
// busy drawing), and the recording must end with the key all the same.
ShortcutHandler recording_key_handler(App& app, std::string action) {
  return [&app, action = std::move(action)](const Shortcut&, KeyState state) {
    if (state != KeyState::Pressed) return;
    const std::string event = "rec:" + action;
    if (!check_event_name(event)) return;
    if (action == "stop" || action == "discard") {
      RecState& rec = app.state<RecState>();
      if (auto session = rec.session.copy(); session && *session) {
        // Kept for a page that reloads before it has finished the key's work.
        rec.pressed = action == "stop" ? PressedKey::stop : PressedKey::discard;
        if (action == "stop") (*session)->request_stop(app.tasks());
        else (*session)->kill();
      }
      app.runtime().run_on_main_loop([&app] { (void)disarm_recording_keys(app); });
    }
    (void)app.bridge().emit_to("recorder", event, nullptr);
  };
}

}  // namespace

void arm_recording_keys(App& app, const std::string& pause, const std::string& stop,
                        const std::string& discard) {
  GlobalShortcutRegistry& registry = app.shortcuts();
  // The capture hotkeys go too; disarm_recording_keys brings them back.
  (void)registry.unregister_all();
  app.state<OverlayState>().recorder_keys_armed = true;
  const std::array<std::pair<const std::string*, const char*>, 3> keys = {
      {{&pause, "pause"}, {&stop, "stop"}, {&discard, "discard"}}};
  for (const auto& [text, action] : keys) {
    if (text->empty()) continue;
    // A key the parser or the system refuses leaves that action without a key.
    auto shortcut = registry.parse(*text);
    if (!shortcut) continue;
    (void)registry.on_shortcut(*shortcut, recording_key_handler(app, action));
  }
}

Status disarm_recording_keys(App& app) {
  auto bindings = load_hotkeys(app);
  if (!bindings || bindings->empty()) bindings = default_hotkeys();
  Status registered = register_shortcuts(app, *bindings);
  // A stored hotkey that cannot be parsed changes nothing: the recording keys stay.
  if (registered || !registered.error().starts_with("invalid accelerator "))
    app.state<OverlayState>().recorder_keys_armed = false;
  return registered;
}

}  // namespace vellumin
