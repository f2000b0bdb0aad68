#pragma once
#include <memory>
#include <string>

#include "platform/app_runtime.hpp"
#include "platform/autostart.hpp"
#include "platform/clipboard.hpp"
#include "platform/command_bridge.hpp"
#include "platform/file_save_dialog.hpp"
#include "platform/file_system.hpp"
#include "platform/global_shortcuts.hpp"
#include "platform/link_opener.hpp"
#include "platform/page_windows.hpp"
#include "platform/screen_capture.hpp"
#include "platform/settings_store.hpp"
#include "platform/sidecar_process.hpp"
#include "platform/single_instance.hpp"
#include "platform/task_runtime.hpp"
#include "platform/tray_icon.hpp"
#include "platform/window_manager.hpp"

namespace vellumin {

// Which screen and audio inputs the encoder is given on this platform.
struct EncoderProfile {
  enum class Kind { Gdigrab, X11grab };
  Kind kind = Kind::Gdigrab;
  std::string display;  // X11grab: the X display, such as ":0" or ":0.0"
};

// Every platform service of one implementation. Each accessor returns the
// same object for the life of the platform.
class Platform {
 public:
  virtual ~Platform() = default;
  virtual AppRuntime& runtime() = 0;
  virtual WindowManager& windows() = 0;
  // The same windows, for what only the pages ask of them.
  virtual PageWindows& page_windows() = 0;
  virtual CommandBridge& bridge() = 0;
  virtual ScreenCapture& screen() = 0;
  virtual GlobalShortcutRegistry& shortcuts() = 0;
  virtual TrayIcon& tray() = 0;
  virtual SettingsStore& settings() = 0;
  virtual SidecarProcess& processes() = 0;
  virtual FileSystem& files() = 0;
  virtual ClipboardImageWriter& clipboard() = 0;
  virtual FileSaveDialog& dialogs() = 0;
  virtual LinkOpener& opener() = 0;
  virtual AutostartRegistration& autostart() = 0;
  virtual SingleInstanceGuard& single_instance() = 0;
  virtual TaskRuntime& tasks() = 0;
  virtual EncoderProfile encoder_profile() = 0;
};

// The desktop platform: GTK 3, WebKitGTK 4.1 and X11 (src/platform/linux).
std::unique_ptr<Platform> make_linux_platform();

}  // namespace vellumin
