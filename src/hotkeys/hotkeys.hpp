#pragma once
#include <optional>
#include <vector>

#include "platform/app.hpp"

namespace vellumin {

std::vector<HotkeyBinding> default_hotkeys();
// The stored "hotkeys" of settings.json, without merging; none: use the defaults.
std::optional<std::vector<HotkeyBinding>> load_hotkeys(App& app);
// Validates every accelerator before anything changes, then replaces every
// global shortcut of the program with the bindings.
Status register_shortcuts(App& app, const std::vector<HotkeyBinding>& bindings);
Status set_shortcuts(App& app, const std::vector<HotkeyBinding>& bindings);

}  // namespace vellumin
