#include "shell/startup.hpp"

#include <cstdio>
#include <string>

#include "hotkeys/hotkeys.hpp"
#include "shell/tray.hpp"

namespace vellumin {

Status setup_app(App& app) {
  if (auto built = build_tray(app); !built) return built;

  // The stored list is used as it is: ids it leaves out get no hotkey.
  auto bindings = load_hotkeys(app);
  if (!bindings) bindings = default_hotkeys();
  if (auto registered = register_shortcuts(app, *bindings); !registered) {
    // Start-up goes on: the tray and the windows work without hotkeys.
    std::string line = "[shortcuts] registration failed: " + registered.error() + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  }
  return {};
}

void on_second_instance(App& app, std::vector<std::string> /*args*/, std::string /*cwd*/) {
  // After the user closed main there is nothing to bring forward.
  if (!app.windows().get_by_label("main")) return;
  (void)app.windows().show("main");
  (void)app.windows().unminimize("main");
  (void)app.windows().set_focus("main");
}

}  // namespace vellumin
