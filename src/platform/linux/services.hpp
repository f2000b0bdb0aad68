#pragma once
// Factories of the desktop services, so the platform assembly (linux_platform.cpp)
// and each service stay in files of their own. Each is called once, on the main
// thread, after GTK has been initialised.
#include <functional>
#include <memory>
#include <string_view>

#include "platform/clipboard.hpp"
#include "platform/file_save_dialog.hpp"
#include "platform/file_system.hpp"
#include "platform/global_shortcuts.hpp"
#include "platform/screen_capture.hpp"
#include "platform/sidecar_process.hpp"
#include "platform/tray_icon.hpp"

typedef struct _GtkWindow GtkWindow;

namespace vellumin {

// Monitors from XRandR, screen copies through MIT-SHM, windows from the
// window manager's client list (the program's own process left out).
std::unique_ptr<ScreenCapture> make_x11_screen_capture();
// Copies the monitor under the pointer for `screen`'s take_copy_at_press, or
// takes the other PressCopyStep named for this thread; any thread. Does
// nothing for another kind of screen capture.
void copy_screen_at_press(ScreenCapture& screen);
// Opens what such a copy needs ahead of the first press; event-loop thread.
void prepare_screen_copies(ScreenCapture& screen);

// What a shortcut registered with ShortcutOptions::copy_screen sets off:
// `prepare` on the registering thread, `copy` on the registry's own thread at
// each press, before the press is handed to the main loop, and for the other
// steps below.
struct ScreenCopier {
  std::function<void()> prepare;
  std::function<void()> copy;
};

// The registry may copy the screen while a copying shortcut's modifiers are
// held, before its key goes down (the key's grab unfocuses the focused
// program, which redraws), and at the press keep that copy or copy again.
// press_copy_step() is the step of the ScreenCopier::copy call running on
// this thread, as the registry scopes it (AtPress outside any scope);
// copy_screen_at_press takes it.
enum class PressCopyStep {
  AtPress,  // this press's copy, taken now
  Ahead,    // taken now and kept aside for a press that may follow
  Keep,     // the copy kept aside is this press's if it is of the monitor
            // under the pointer and fresh; else as AtPress
  Drop,     // no press will want the copy kept aside
};
PressCopyStep press_copy_step();
class PressCopyStepScope {
 public:
  explicit PressCopyStepScope(PressCopyStep step);
  ~PressCopyStepScope();
  PressCopyStepScope(const PressCopyStepScope&) = delete;
  PressCopyStepScope& operator=(const PressCopyStepScope&) = delete;

 private:
  PressCopyStep previous_;
};
// Key grabs on the root window; handlers run on the GTK main loop.
std::unique_ptr<GlobalShortcutRegistry> make_x11_shortcut_registry(ScreenCopier copier = {});
// StatusNotifierItem through libayatana-appindicator3.
std::unique_ptr<TrayIcon> make_tray_icon();
std::unique_ptr<ClipboardImageWriter> make_gtk_clipboard();
// `parent` finds the GtkWindow of a label (or null) so the dialog is modal to it.
std::unique_ptr<FileSaveDialog> make_gtk_save_dialog(std::function<GtkWindow*(std::string_view)> parent);
// Encoder processes started beside the running executable; they die with the program.
std::unique_ptr<SidecarProcess> make_posix_sidecar();
std::unique_ptr<FileSystem> make_posix_file_system();

}  // namespace vellumin
