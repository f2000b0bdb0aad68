#pragma once
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>
#include <vector>

#include "platform/command_bridge.hpp"
#include "platform/result.hpp"
#include "platform/single_instance.hpp"

namespace vellumin {

struct ApplicationContext;
class App;

// The platform services a program registers, started in registration order.
enum class Service {
  SingleInstance,
  Autostart,
  ProcessRunner,
  LinkOpener,
  Dialog,
  FileAccess,
  SettingsStore,
  Clipboard,
  Notifications,
  GlobalShortcuts,
};
std::string_view service_name(Service service);

// Managed state: at most one record per type, moved in at start-up and kept
// until the process ends. Lookups after start-up are read-only, so any thread.
class StateRegistry {
 public:
  // False when a record of this type is already managed.
  template <class T>
  bool manage(std::unique_ptr<T> record) {
    for (auto& [type, _] : records_)
      if (type == std::type_index(typeid(T))) return false;
    records_.emplace_back(std::type_index(typeid(T)), std::shared_ptr<void>(std::move(record)));
    return true;
  }
  template <class T>
  T* find() const {
    for (auto& [type, ptr] : records_)
      if (type == std::type_index(typeid(T))) return static_cast<T*>(ptr.get());
    return nullptr;
  }

 private:
  std::vector<std::pair<std::type_index, std::shared_ptr<void>>> records_;
};

// The program's own commands: true when the command name is known, and the
// request is then answered by the handler, now or later. False: the caller
// answers "Command NAME not found".
using InvokeHandler = std::function<bool(App&, Request&)>;
// Every page's message, in the order the pages posted them; event-loop thread.
using PageHandler = std::function<void(App&, PagePost)>;
using SetupHook = std::function<Status(App&)>;
// The desktop asks the program to end (SIGTERM, SIGINT, SIGHUP); event-loop thread.
using QuitHandler = std::function<void(App&)>;
using SecondInstanceHandler =
    std::function<void(App&, std::vector<std::string> args, std::string cwd)>;

// What the program hands the platform: services in order, state, the page
// protocol, hook.
struct AppBuilder {
  std::vector<Service> services;
  SecondInstanceHandler on_second_instance;
  StateRegistry states;
  // Until the program runs, a page's message is answered "the program is not running yet".
  PageHandler on_page_message;
  SetupHook setup;
  QuitHandler on_quit_request;  // none: the event loop exits with 0

  AppBuilder& plugin(Service service) {
    services.push_back(service);
    return *this;
  }
};

// The application object and its event loop.
class AppRuntime {
 public:
  virtual ~AppRuntime() = default;

  // On the main thread: starts the registered services in order (a second
  // instance ends here with 0), starts the event loop, creates the windows of
  // the context in definition order, runs the setup hook, and serves events
  // until exit() or until the last window is destroyed. Returns the exit code.
  // Failures are fatal stops: "error while running Vellumin: ..." for a
  // service or the loop, "Failed to setup app: ..." for a window or the hook.
  virtual int run(AppBuilder builder, ApplicationContext context) = 0;

  // Asks the event loop to exit with `code` and returns. Event-loop thread.
  virtual void exit(int code) = 0;

  // Runs `task` on the event-loop thread once the current event has been
  // handled, never inside this call. Any thread. Tasks still queued when the
  // loop ends are dropped.
  virtual void run_on_main_loop(std::function<void()> task) = 0;

  // Writes `message` to standard error and ends the process with exit code 101.
  [[noreturn]] virtual void fatal(const std::string& message) = 0;
};

}  // namespace vellumin
