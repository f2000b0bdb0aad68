/*
 * Loads capture hotkeys from the settings store, registers them so a press opens the capture
 * overlay, and records which bindings the registry refused. register_shortcuts parses every
 * binding first, then clears the registry and registers each binding, and hands the refusals to
 * set_refused. set_refused stores them in the shared HotkeyStatus under its lock and tells the
 * "main" and "settings" pages. Key capture in a page suspends the shortcuts through a set of
 * waiting labels.
 */
#include "hotkeys/hotkeys.hpp"

#include <cstdio>
#include <string>

#include "capture/overlay.hpp"

namespace vellumin {

namespace {

constexpr const char* kSettingsFile = "settings.json";
// Only these ids are read from the settings, and in this order, whatever order the stored object
// has.
constexpr const char* kCaptureIds[] = {"region", "fullscreen", "scroll", "timed"};

// Releases may come from the registry's own thread: they touch nothing.
void on_capture_hotkey(App& app, const std::string& id, KeyState state) {
  if (state != KeyState::Pressed) return;
  (void)open_overlay(app, id);
}

Json refusals_json(const std::vector<HotkeyRefusal>& refused) {
  Json out = Json::array();
  for (const auto& r : refused) out.push_back({{"id", r.id}, {"accelerator", r.accelerator}, {"error", r.error}});
  return out;
}

// The pages that show it hear of each change; they ask for it at their start.
void set_refused(App& app, std::vector<HotkeyRefusal> refused) {
  auto& status = app.state<HotkeyStatus>();
  {
    std::lock_guard guard(status.lock);
    // An unchanged list sends no event, so registering the same bindings again stays quiet.
    if (status.refused == refused) return;
    status.refused = refused;
  }
  // The payload is built from the local copy, after the lock is released.
  Json payload = refusals_json(refused);
  for (const char* label : {"main", "settings"}) (void)app.bridge().emit_to(label, "hotkeys:status", payload);
}

}  // namespace

Json hotkey_status(App& app) {
  auto& status = app.state<HotkeyStatus>();
  std::lock_guard guard(status.lock);
  return refusals_json(status.refused);
}

std::vector<HotkeyBinding> default_hotkeys() {
  return {
      {"region", "CmdOrCtrl+Shift+S"},
      {"fullscreen", "CmdOrCtrl+Shift+F"},
      {"scroll", "CmdOrCtrl+Shift+R"},
      {"timed", "CmdOrCtrl+Shift+T"},
  };
}

std::optional<std::vector<HotkeyBinding>> load_hotkeys(App& app) {
  auto store = app.settings().load(kSettingsFile);
  if (!store) {
    write_stderr_line("[settings] store open failed, using default hotkeys: " + store.error());
    return std::nullopt;
  }
  auto hotkeys = (*store)->get("hotkeys");
  // A missing or non-object "hotkeys" entry is answered as no setting at all, as is a store that
  // fails to open.
  if (!hotkeys || !hotkeys->is_object()) return std::nullopt;

  std::vector<HotkeyBinding> bindings;
  for (const char* id : kCaptureIds) {
    auto it = hotkeys->find(id);
    if (it == hotkeys->end() || !it->is_string()) continue;
    const auto& accelerator = it->get_ref<const std::string&>();
    if (!accelerator.empty()) bindings.push_back({id, accelerator});
  }
  // Also covers every id being absent, not a string, or empty.
  if (bindings.empty()) return std::nullopt;
  return bindings;
}

Status register_shortcuts(App& app, const std::vector<HotkeyBinding>& bindings) {
  auto& registry = app.shortcuts();

  // Every accelerator must parse before the registry is touched, so a bad
  // one leaves whatever was registered before (capture or recording keys).
  struct Parsed {
    std::string id;
    std::string accelerator;
    Shortcut shortcut;
  };
  std::vector<Parsed> parsed;
  for (const auto& binding : bindings) {
    // An empty accelerator leaves that id unbound; it is neither parsed nor reported.
    if (binding.accelerator.empty()) continue;
    auto shortcut = registry.parse(binding.accelerator);
    if (!shortcut)
      return fail("invalid accelerator " + quote_escaped(binding.accelerator) + ": " +
                  shortcut.error().describe());
    parsed.push_back({binding.id, binding.accelerator, *shortcut});
  }

  (void)registry.unregister_all();

  std::string errors;
  std::vector<HotkeyRefusal> refused;
  for (auto& entry : parsed) {
    // The screen is copied at the press itself; a timed capture is taken later.
    auto registered = registry.on_shortcut(
        entry.shortcut, [&app, id = entry.id](const Shortcut&, KeyState state) { on_capture_hotkey(app, id, state); },
        ShortcutOptions{.copy_screen = entry.id != "timed"});
    // One refusal does not stop the rest; for example, two refusals give "region: <why>; scroll:
    // <why>".
    if (!registered) {
      if (!errors.empty()) errors += "; ";
      errors += entry.id + ": " + registered.error();
      refused.push_back({entry.id, entry.accelerator, registered.error()});
    }
  }
  // Called even when nothing was refused, which clears refusals left from an earlier registration.
  set_refused(app, std::move(refused));
  if (!errors.empty()) return fail(std::move(errors));
  return {};
}

Status set_shortcuts(App& app, const std::vector<HotkeyBinding>& bindings) {
  return register_shortcuts(app, bindings);
}

Status suspend_shortcuts(App& app, KeyCaptureState& state, std::string_view label) {
  bool first = false;
  {
    std::lock_guard guard(state.lock);
    // Only the first label to wait suspends the shortcuts; the set holds a repeated label once.
    first = state.waiting.empty();
    state.waiting.emplace(label);
  }
  return first ? app.shortcuts().set_suspended(true) : Status{};
}

Status resume_shortcuts(App& app, KeyCaptureState& state, std::string_view label) {
  bool last = false;
  {
    std::lock_guard guard(state.lock);
    // A label that never waited does not count, so shortcuts resume only when the last real waiter
    // leaves.
    last = state.waiting.erase(std::string(label)) > 0 && state.waiting.empty();
  }
  return last ? app.shortcuts().set_suspended(false) : Status{};
}

void combination_held_elsewhere(App& app, KeyCaptureState& state, const std::string& combination) {
  // Copied under the lock so that emitting to the pages runs without holding it.
  std::set<std::string> waiting;
  {
    std::lock_guard guard(state.lock);
    waiting = state.waiting;
  }
  for (const auto& label : waiting)
    (void)app.bridge().emit_to(label, "shortcuts:held", Json{{"combination", combination}});
}

}  // namespace vellumin
