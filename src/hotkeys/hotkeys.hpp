#pragma once
#include <optional>
#include <string_view>
#include <vector>

#include "platform/app.hpp"
#include "hotkeys/hotkey_status.hpp"
#include "hotkeys/key_capture_state.hpp"

namespace vellumin {

std::vector<HotkeyBinding> default_hotkeys();
// The stored "hotkeys" of settings.json, without merging; none: use the defaults.
std::optional<std::vector<HotkeyBinding>> load_hotkeys(App& app);
// Validates every accelerator before anything changes, then replaces every
// global shortcut of the program with the bindings. What the registry then
// refuses is kept in HotkeyStatus, and a change of it is sent to the main
// and settings pages as "hotkeys:status" with the hotkey_status() list.
Status register_shortcuts(App& app, const std::vector<HotkeyBinding>& bindings);
// The hotkeys of the last registration not in effect:
// [{"id", "accelerator", "error"}, ...], empty when all are.
Json hotkey_status(App& app);
Status set_shortcuts(App& app, const std::vector<HotkeyBinding>& bindings);

// A key-capture field of the window `label` waits for a combination, or has
// been left. The global shortcuts, capture hotkeys or recording keys, are
// suspended while any window waits, so the field can take any combination,
// and they are back, unchanged, once none waits.
Status suspend_shortcuts(App& app, KeyCaptureState& state, std::string_view label);
Status resume_shortcuts(App& app, KeyCaptureState& state, std::string_view label);
// A combination pressed meanwhile that another program holds never reaches
// the field: the page of each waiting window hears of it as
// "shortcuts:held" with {"combination": "Ctrl+Alt+X"}.
void combination_held_elsewhere(App& app, KeyCaptureState& state, const std::string& combination);

}  // namespace vellumin
