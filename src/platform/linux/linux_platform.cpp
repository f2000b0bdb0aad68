// The desktop platform: GTK 3, WebKitGTK 4.1 and X11, assembled from the
// shell's own services and the desktop services of services.hpp.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
// Before Status goes: XKBlib needs it.
#include "platform/linux/x11_errors.hpp"
#include <malloc.h>
#include <unistd.h>
// Xlib's Status macro would hide ours.
#undef Status

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/linux/gtk_runtime.hpp"
#include "platform/linux/services.hpp"
#include "platform/linux/unix_single_instance.hpp"
#include "platform/linux/xdg_autostart.hpp"
#include "platform/linux/xdg_files.hpp"
#include "platform/linux/xdg_open.hpp"
#include "platform/linux/xdg_settings_store.hpp"
#include "platform/platform.hpp"

namespace vellumin {

namespace {

namespace fs = std::filesystem;

constexpr int kLargeAllocation = 256 * 1024;

class LinuxPlatform final : public Platform {
 public:
  // Each page can read the frozen screen its window shows.
  LinuxPlatform() { windows_.watch_backdrops(&host_); }
  // The workers first: what they run may reach any service, the runtime's included.
  ~LinuxPlatform() override { tasks_.stop(); }

  AppRuntime& runtime() override { return runtime_; }
  WindowManager& windows() override { return windows_; }
  PageWindows& page_windows() override { return windows_; }
  CommandBridge& bridge() override { return bridge_; }
  ScreenCapture& screen() override { return *screen_; }
  GlobalShortcutRegistry& shortcuts() override { return *shortcuts_; }
  TrayIcon& tray() override { return *tray_; }
  SettingsStore& settings() override { return settings_; }
  SidecarProcess& processes() override { return *processes_; }
  FileSystem& files() override { return *files_; }
  ClipboardImageWriter& clipboard() override { return *clipboard_; }
  FileSaveDialog& dialogs() override { return *dialogs_; }
  LinkOpener& opener() override { return *opener_; }
  AutostartRegistration& autostart() override { return *autostart_; }
  SingleInstanceGuard& single_instance() override { return *single_instance_; }
  TaskRuntime& tasks() override { return tasks_; }
  EncoderProfile encoder_profile() override {
    const char* name = gdk_display_get_name(gdk_display_get_default());
    return EncoderProfile{EncoderProfile::Kind::X11grab, name ? name : ""};
  }

 private:
  Result<std::string> identifier() const {
    if (identity_.identifier.empty()) return fail("the application identifier is not known before the program runs");
    return identity_.identifier;
  }

  Result<fs::path> settings_folder() const {
    auto id = identifier();
    auto config = xdg_config_home();
    if (!id || !config) return fail(!id ? id.error() : config.error());
    return *config / *id;
  }

  Result<AutostartTarget> autostart_target() const {
    auto id = identifier();
    auto config = xdg_config_home();
    auto executable = running_executable();
    if (!id || !config || !executable)
      return fail(!id ? id.error() : !config ? config.error() : executable.error());
    return AutostartTarget{*config / "autostart" / (*id + ".desktop"), identity_.product_name, *executable};
  }

  Result<fs::path> single_instance_base() const {
    auto id = identifier();
    if (!id) return fail(id.error());
    return vellumin::single_instance_base(*id);
  }

  DesktopIdentity identity_;
  // The capture overlay is left alone by the window manager: the frozen
  // screen is there the moment it is mapped, and no frame of the window
  // manager's shows for a frame as it goes (openbox's went black). So is the
  // recorder: a compositing manager drew the shadow of a managed frame
  // through the holes of its shape, over the whole screen and the recording.
  // Both hold the keyboard while they take keys of their own.
  GtkWindows windows_{{"overlay", "recorder"}, {"overlay", "recorder"}};
  // The overlay's and the recorder's pages are opaque wherever they are on
  // screen (each draws the frozen screen its window holds, which it reads
  // from the host): drawn on the CPU they cost a few MB, where composited GL
  // state kept 130-150 MB and redrew the whole monitor in software for each
  // change, the recording clock's included.
  WebViewHost host_{{"overlay", "recorder"}};
  WebBridge bridge_{windows_, host_};
  std::unique_ptr<ScreenCapture> screen_ = make_x11_screen_capture();
  std::unique_ptr<GlobalShortcutRegistry> shortcuts_ = make_x11_shortcut_registry(
      ScreenCopier{[this] { prepare_screen_copies(*screen_); }, [this] { copy_screen_at_press(*screen_); }});
  std::unique_ptr<TrayIcon> tray_ = make_tray_icon();
  XdgSettingsStore settings_{[this] { return settings_folder(); }};
  std::unique_ptr<SidecarProcess> processes_ = make_posix_sidecar();
  std::unique_ptr<FileSystem> files_ = make_posix_file_system();
  std::unique_ptr<ClipboardImageWriter> clipboard_ = make_gtk_clipboard();
  std::unique_ptr<FileSaveDialog> dialogs_ =
      make_gtk_save_dialog([this](std::string_view label) { return windows_.gtk_window(label); });
  std::unique_ptr<LinkOpener> opener_ = make_xdg_opener();
  std::unique_ptr<AutostartRegistration> autostart_ = make_xdg_autostart([this] { return autostart_target(); });
  std::unique_ptr<SingleInstanceGuard> single_instance_ =
      make_unix_single_instance([this] { return single_instance_base(); });
  TaskRuntime tasks_{2};
  GtkRuntime runtime_{RuntimeParts{*this, identity_, windows_, host_, bridge_, *single_instance_}};
};

}  // namespace

std::unique_ptr<Platform> make_linux_platform() {
  // Screenshots pass through in buffers of megabytes (pixels, PNG files, data
  // URLs), on the main loop and on workers. Above this size they come from
  // the system and go back to it when freed; left to the allocator's moving
  // threshold, they stayed in its arenas: 77 MB kept after ten captures.
  mallopt(M_MMAP_THRESHOLD, kLargeAllocation);
  // The program speaks X11 (key grabs, screen copies, window placement);
  // under Wayland it runs through XWayland.
  gdk_set_allowed_backends("x11");
  if (auto exe = running_executable()) g_set_prgname(exe->filename().c_str());
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = std::getenv("DISPLAY");
    std::string line = "error while running Vellumin: cannot open the X display";
    line += display && *display ? " \"" + std::string(display) + "\"" : std::string(" (DISPLAY is not set)");
    line += "; Vellumin needs an X11 desktop session";
    write_stderr_line(line);
    ::_exit(101);
  }
  x11::report_lost_connections();
  return std::make_unique<LinuxPlatform>();
}

}  // namespace vellumin
