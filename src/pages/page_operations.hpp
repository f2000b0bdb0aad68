#pragma once
// The platform operations the capability opens to the pages
// ("plugin:GROUP|OPERATION"), run once the access check has admitted them,
// through the platform's interfaces.
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "context/capability.hpp"
#include "platform/app.hpp"

namespace vellumin {

class PageOperations {
 public:
  // The groups of the registered `services` are available; the platform's
  // own groups (window, webview, event, app, path, resources, ...) always are.
  explicit PageOperations(const std::vector<Service>& services) : enabled_(services.begin(), services.end()) {}

  // Runs an admitted operation on the event-loop thread; false when there is
  // no such operation or its service was not registered (the caller answers
  // "not found"). The request is answered now or, for dialogs and processes, later.
  bool run(App& app, Request& request, const CapabilityGrant& grant);

 private:
  friend struct PageCall;
  std::set<Service> enabled_;
  // The stores each window's page has loaded, by the id the page was given.
  std::map<std::string, std::map<std::string, std::shared_ptr<JsonStore>>> stores_;
};

// ---- Path utilities (the "path" group) ------------------------------------

std::string normalize_path(std::string_view path);
std::string join_paths(const std::vector<std::string>& parts);
// The folder a page names by its id ("config", "appData", "temp", ...).
Result<std::filesystem::path> base_directory(std::string_view id, const std::string& identifier,
                                             const BaseFolders& folders);

}  // namespace vellumin
