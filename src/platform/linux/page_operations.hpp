#pragma once
// The platform operations the capability opens to the pages
// ("plugin:GROUP|OPERATION"), run once the access check has admitted them.
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "context/application_context.hpp"
#include "platform/app_runtime.hpp"
#include "platform/autostart.hpp"
#include "platform/file_save_dialog.hpp"
#include "platform/linux/gtk_windows.hpp"
#include "platform/linux/web_bridge.hpp"
#include "platform/linux/xdg_settings_store.hpp"
#include "platform/sidecar_process.hpp"
#include "platform/task_runtime.hpp"

namespace vellumin {

struct PageServices {
  GtkWindows& windows;
  WebBridge& bridge;
  XdgSettingsStore& settings;
  FileSaveDialog& dialogs;
  AutostartRegistration& autostart;
  SidecarProcess& processes;
  TaskRuntime& tasks;
};

class PageOperations {
 public:
  explicit PageOperations(PageServices services) : s_(services) {}

  // The groups of a registered service become available; the platform's own
  // groups (window, webview, event, app, path, resources, ...) always are.
  void enable(Service service) { enabled_.insert(service); }

  // Runs an admitted operation; false when this platform has no such
  // operation or its service was not registered (the caller answers "not
  // found"). The request is answered now or, for dialogs and processes, later.
  bool run(const ApplicationContext& context, Request& request, const CapabilityGrant& grant);

 private:
  friend struct PageCall;
  PageServices s_;
  std::set<Service> enabled_;
  // The stores each window's page has loaded, by the id the page was given.
  std::map<std::string, std::map<std::string, std::shared_ptr<JsonStore>>> stores_;
};

// ---- Path utilities (the "path" group) ------------------------------------

std::string normalize_path(std::string_view path);
std::string join_paths(const std::vector<std::string>& parts);
// The folder a page names by its id ("config", "appData", "temp", ...).
Result<std::filesystem::path> base_directory(std::string_view id, const std::string& identifier);

}  // namespace vellumin
