#pragma once
#include <string>
#include <vector>

#include "platform/app.hpp"

namespace vellumin {

// The start-up hook: tray, then the capture hotkeys.
Status setup_app(App& app);
// The tray's Quit and the desktop's request to end (SIGTERM, SIGINT, SIGHUP):
// a running or unsaved recording is first kept out of the temporary folder
// (see finish_recordings_for_quit), then the event loop exits with 0.
void request_quit(App& app);
// A second launch: brings `main` forward; its arguments are ignored.
void on_second_instance(App& app, std::vector<std::string> args, std::string cwd);

}  // namespace vellumin
