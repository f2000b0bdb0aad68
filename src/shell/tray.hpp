#pragma once
#include <optional>
#include <string_view>

#include "platform/app.hpp"

namespace vellumin {

// Whether a tray shows the icon; unknown until the platform has said.
// Event-loop thread only.
struct TrayState {
  std::optional<bool> shown;
};

Status build_tray(App& app);
void on_tray_menu_event(App& app, std::string_view id);
// Standard error and the main panel are told when no tray shows the icon,
// and when one does again.
void on_tray_shown(App& app, bool shown);

}  // namespace vellumin
