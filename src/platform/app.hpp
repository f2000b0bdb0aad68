#pragma once
#include <cstdlib>
#include <optional>

#include "context/application_context.hpp"
#include "platform/platform.hpp"

namespace vellumin {

// The application handle that commands and handlers receive: the platform's
// services, the managed state and the compiled-in context. Lives from the
// start of the event loop until the process ends.
class App {
 public:
  App(Platform& platform, StateRegistry& states, const ApplicationContext& context)
      : platform_(platform), states_(states), context_(context) {}

  Platform& platform() { return platform_; }
  AppRuntime& runtime() { return platform_.runtime(); }
  WindowManager& windows() { return platform_.windows(); }
  CommandBridge& bridge() { return platform_.bridge(); }
  ScreenCapture& screen() { return platform_.screen(); }
  GlobalShortcutRegistry& shortcuts() { return platform_.shortcuts(); }
  TrayIcon& tray() { return platform_.tray(); }
  SettingsStore& settings() { return platform_.settings(); }
  SidecarProcess& processes() { return platform_.processes(); }
  FileSystem& files() { return platform_.files(); }
  ClipboardImageWriter& clipboard() { return platform_.clipboard(); }
  TaskRuntime& tasks() { return platform_.tasks(); }
  const ApplicationContext& context() const { return context_; }

  // Start-up registers every record the program uses, so a lookup cannot fail.
  template <class T>
  T& state() {
    T* record = states_.find<T>();
    if (!record) std::abort();
    return *record;
  }

 private:
  Platform& platform_;
  StateRegistry& states_;
  const ApplicationContext& context_;
};

}  // namespace vellumin
