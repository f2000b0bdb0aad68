/*
 * Builds the tray icon and its menu, then routes the menu's clicks and the tray's coming and
 * going. build_tray makes each item through the tray API and returns the first error it meets,
 * then gives the built icon on_tray_menu_event and on_tray_shown as its callbacks. Capture items
 * open the overlay in their mode, Settings brings its window forward, and Quit goes through
 * request_quit.
 */
#include "shell/tray.hpp"

#include "shell/startup.hpp"

#include <optional>
#include <string>
#include <vector>

#include "capture/overlay.hpp"

namespace vellumin {

namespace {

// One capture entry: its menu id, which on_tray_menu_event matches, its label, and the accelerator
// text shown beside it.
struct CaptureItem {
  const char* id;
  const char* text;
  std::optional<std::string> accelerator;
};

}  // namespace

Status build_tray(App& app) {
  auto& tray = app.tray();

  // Fixed texts: the menu shows the default hotkeys even after the user
  // changes them; the keys themselves are the global hotkeys.
  const CaptureItem capture_items[] = {
      {"region", "Capture Region", "CmdOrCtrl+Shift+S"},
      {"fullscreen", "Capture Full Screen", "CmdOrCtrl+Shift+F"},
      {"scroll", "Scrolling Capture", "CmdOrCtrl+Shift+R"},
      {"timed", "Capture with Delay", "CmdOrCtrl+Shift+T"},
  };
  std::vector<TrayMenuItem> captures;
  for (const auto& item_text : capture_items) {
    auto item = tray.menu_item(item_text.id, item_text.text, true, item_text.accelerator);
    if (!item) return fail(item.error());
    captures.push_back(std::move(*item));
  }
  auto settings = tray.menu_item("settings", "Settings", true, std::nullopt);
  if (!settings) return fail(settings.error());
  auto separator = tray.separator();
  if (!separator) return fail(separator.error());
  auto quit = tray.menu_item("quit", "Quit Vellumin", true, std::nullopt);
  if (!quit) return fail(quit.error());

  std::vector<TrayMenuItem> entries = std::move(captures);
  // The one separator item is copied in twice: between the captures and Settings, and between
  // Settings and Quit.
  entries.push_back(*separator);
  entries.push_back(std::move(*settings));
  entries.push_back(*separator);
  entries.push_back(std::move(*quit));
  auto menu = tray.menu(std::move(entries));
  if (!menu) return fail(menu.error());

  const auto& icon = app.context().default_window_icon;
  // Without a default window icon, build_tray fails before the tray is built.
  if (!icon) return fail("no default window icon");

  TrayIconOptions options;
  options.id = "vellumin-tray";
  options.icon = *icon;
  options.tooltip = "Vellumin";
  options.menu = std::move(*menu);
  options.on_menu_event = [&app](const std::string& id) { on_tray_menu_event(app, id); };
  options.on_shown = [&app](bool shown) { on_tray_shown(app, shown); };
  return tray.build(std::move(options));
}

void on_tray_shown(App& app, bool shown) {
  std::optional<bool>& known = app.state<TrayState>().shown;
  if (!shown) {
    write_stderr_line("[tray] no system tray is running, so there is no tray icon: "
                      "captures start with the hotkeys and from the main window");
  } else if (known == false) {
    write_stderr_line("[tray] a system tray shows the icon now");
  }
  known = shown;
  // The panel asks with tray_status as it loads; this tells it of a change.
  (void)app.bridge().emit_to("main", "tray:shown", shown);
}

void on_tray_menu_event(App& app, std::string_view id) {
  if (id == "region" || id == "fullscreen" || id == "scroll" || id == "timed") {
    (void)open_overlay(app, std::string(id));
  } else if (id == "settings") {
    // A settings window that get_by_label cannot find is left alone, not created.
    if (!app.windows().get_by_label("settings")) return;
    (void)app.windows().show("settings");
    (void)app.windows().set_focus("settings");
  } else if (id == "quit") {
    request_quit(app);
  }
}

}  // namespace vellumin
