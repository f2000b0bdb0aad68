#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.hpp"
#include "platform/types.hpp"

namespace vellumin {

struct TrayMenuItem {
  std::string id;
  std::string text;
  bool enabled = true;
  std::optional<std::string> accelerator;  // shown beside the text
  bool separator = false;
};

struct TrayIconOptions {
  std::string id;
  Icon icon;
  std::string tooltip;
  std::vector<TrayMenuItem> menu;  // the same separator may stand twice
  std::function<void(const std::string& item_id)> on_menu_event;  // event-loop thread
  // Whether any tray shows the icon: once that is known after the build, then
  // at each change (event-loop thread).
  std::function<void(bool shown)> on_shown;
};

// The notification-area icon. Runs on the event-loop thread. The platform
// keeps a built icon until the process ends.
class TrayIcon {
 public:
  virtual ~TrayIcon() = default;
  virtual Result<TrayMenuItem> menu_item(std::string id, std::string text, bool enabled,
                                         std::optional<std::string> accelerator) = 0;
  virtual Result<TrayMenuItem> separator() = 0;
  virtual Result<std::vector<TrayMenuItem>> menu(std::vector<TrayMenuItem> items) = 0;
  virtual Status build(TrayIconOptions options) = 0;
};

}  // namespace vellumin
