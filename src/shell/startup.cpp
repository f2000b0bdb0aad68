#include "shell/startup.hpp"

#include <cstdio>
#include <string>

#include "hotkeys/hotkeys.hpp"
#include "recording/recording.hpp"
#include "shell/tray.hpp"
#include "shell/window_events.hpp"

namespace vellumin {

Status setup_app(App& app) {
  if (auto built = build_tray(app); !built) return built;
  app.windows().on_window_event([&app](std::string_view label, WindowEvent event) { on_window_event(app, label, event); });
  app.shortcuts().on_held_elsewhere([&app](const std::string& combination) {
    combination_held_elsewhere(app, app.state<KeyCaptureState>(), combination);
  });

  // The stored list is used as it is: ids it leaves out get no hotkey.
  auto bindings = load_hotkeys(app);
  if (!bindings) bindings = default_hotkeys();
  if (auto registered = register_shortcuts(app, *bindings); !registered) {
    // Start-up goes on: the tray and the windows work without hotkeys.
    write_stderr_line("[shortcuts] registration failed: " + registered.error());
  }
  // Only the first instance gets here, so a second launch never touches the
  // file of a recording that runs.
  if (auto left = left_recording(app)) app.tasks().spawn(recover_left_recording(app, std::move(*left)));
  return {};
}

void request_quit(App& app) {
  RecState& recordings = app.state<RecState>();
  if (!recordings.session.has_value() && !recordings.temp_path.has_value()) return app.runtime().exit(0);
  // Exits however the task ends, so a quit is never lost.
  struct ExitAfter {
    App& app;
    ~ExitAfter() {
      App& a = app;
      a.runtime().run_on_main_loop([&a] { a.runtime().exit(0); });
    }
  };
  app.tasks().spawn([](App& a) -> asio::awaitable<void> {
    ExitAfter exit{a};
    co_await finish_recordings_for_quit(a);
  }(app));
}

void on_second_instance(App& app, std::vector<std::string> /*args*/, std::string /*cwd*/) {
  // Closed by the user, main is only hidden: it comes back too.
  if (!app.windows().get_by_label("main")) return;
  (void)app.windows().show("main");
  (void)app.windows().unminimize("main");
  (void)app.windows().set_focus("main");
}

}  // namespace vellumin
