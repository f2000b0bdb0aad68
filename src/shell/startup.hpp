#pragma once
#include <string>
#include <vector>

#include "platform/app.hpp"

namespace vellumin {

// The start-up hook: tray, then the capture hotkeys.
Status setup_app(App& app);
// A second launch: brings `main` forward; its arguments are ignored.
void on_second_instance(App& app, std::vector<std::string> args, std::string cwd);

}  // namespace vellumin
