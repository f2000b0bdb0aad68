#pragma once
#include <string_view>

#include "platform/app.hpp"

namespace vellumin {

Status build_tray(App& app);
void on_tray_menu_event(App& app, std::string_view id);

}  // namespace vellumin
