#pragma once
// The application object on the GTK main loop.
#include <memory>
#include <string>

#include "platform/app.hpp"
#include "platform/linux/gtk_windows.hpp"
#include "platform/linux/web_bridge.hpp"
#include "platform/linux/web_view_host.hpp"

typedef struct _GMainLoop GMainLoop;

namespace vellumin {

// Who the running program is; filled from the context when run() starts,
// before any service uses it.
struct DesktopIdentity {
  std::string identifier;
  std::string product_name;
};

struct RuntimeParts {
  Platform& platform;
  DesktopIdentity& identity;
  GtkWindows& windows;
  WebViewHost& host;
  WebBridge& bridge;
  SingleInstanceGuard& single_instance;
};

class GtkRuntime final : public AppRuntime {
 public:
  explicit GtkRuntime(RuntimeParts parts) : p_(parts) {}
  ~GtkRuntime() override;

  int run(AppBuilder builder, ApplicationContext context) override;
  void exit(int code) override;
  void run_on_main_loop(std::function<void()> task) override;
  [[noreturn]] void fatal(const std::string& message) override;

 private:
  RuntimeParts p_;
  std::unique_ptr<ApplicationContext> context_;
  std::unique_ptr<StateRegistry> states_;
  std::unique_ptr<App> app_;
  PageHandler page_handler_;
  GMainLoop* loop_ = nullptr;
  bool exit_requested_ = false;
  int exit_code_ = 0;
  unsigned signal_sources_[3] = {};
};

}  // namespace vellumin
