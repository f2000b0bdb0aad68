/*
 * Exercises the Linux tray icon end to end over the session D-Bus. It builds an item with an icon,
 * a tooltip and a three-entry menu, then inspects what the item exports by calling the gdbus
 * command-line tool. The item answers from this same process, so every gdbus call runs on a worker
 * thread while this thread keeps the GTK main loop serving. It checks the StatusNotifierItem
 * properties, the PNG written into the icon theme folder, the dbusmenu layout, and that a dbusmenu
 * Event reaches on_menu_event.
 */
#include <gtest/gtest.h>

#include <regex>

#include "codec/image_codec.hpp"
#include "platform/linux/services.hpp"
#include "services_support.hpp"

namespace vellumin {
namespace {

using namespace std::chrono_literals;
using testing::run_while_pumping;

// The unique name of this process's session bus connection, which gdbus needs as --dest; it is
// empty when no session bus can be reached, and the test then fails on that.
std::string bus_name() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  return bus ? g_dbus_connection_get_unique_name(bus) : "";
}

TEST(Tray, ExportsItsIconTitleAndMenu) {
  testing::init_gtk();
  auto tray = make_tray_icon();
  std::vector<std::string> clicks;
  TrayIconOptions options;
  options.id = "vellumin-tray-probe";
  options.tooltip = "Vellumin Probe";
  // A 2x2 image at 4 bytes per pixel is 16 bytes, every one 200; the PNG decoded later must give
  // back exactly these bytes.
  options.icon = {2, 2, std::vector<uint8_t>(16, 200)};
  auto region = tray->menu_item("region", "Capture Region", true, "CmdOrCtrl+Shift+S");
  auto separator = tray->separator();
  auto quit = tray->menu_item("quit", "Quit Vellumin", true, std::nullopt);
  ASSERT_TRUE(region && separator && quit);
  auto menu = tray->menu({*region, *separator, *quit});
  ASSERT_TRUE(menu);
  options.menu = *menu;
  options.on_menu_event = [&](const std::string& id) { clicks.push_back(id); };
  ASSERT_TRUE(tray->build(std::move(options)));
  // Gives the item time to register its objects on the bus before anything queries them.
  testing::pump_for(500ms);

  std::string name = bus_name();
  ASSERT_FALSE(name.empty());
  // The expected object path carries the id with its hyphens turned into underscores:
  // "vellumin-tray-probe" becomes "vellumin_tray_probe".
  const std::string item_path = "/org/ayatana/NotificationItem/vellumin_tray_probe";
  // A plain blocking run would never get an answer, because the reply to gdbus comes from this
  // thread's main loop; run_while_pumping keeps that loop turning until gdbus exits.
  auto call = [&](const std::string& path, const std::string& method) {
    return run_while_pumping("gdbus call --session --dest " + name + " --object-path " + path + " --method " + method);
  };

  std::string item = call(item_path, "org.freedesktop.DBus.Properties.GetAll org.kde.StatusNotifierItem");
  EXPECT_NE(item.find("'Id': <'vellumin-tray-probe'>"), std::string::npos) << item;
  EXPECT_NE(item.find("'Title': <'Vellumin Probe'>"), std::string::npos) << item;
  EXPECT_NE(item.find("'Status': <'Active'>"), std::string::npos) << item;
  // The icon is a PNG of the given pixels in the theme folder the item names.
  std::smatch theme;
  ASSERT_TRUE(std::regex_search(item, theme, std::regex("'IconThemePath': <'([^']+)'>"))) << item;
  auto png = std::filesystem::path(theme[1].str()) / "vellumin-tray-probe.png";
  gsize size = 0;
  gchar* contents = nullptr;
  ASSERT_TRUE(g_file_get_contents(png.c_str(), &contents, &size, nullptr)) << png;
  auto decoded = ImageCodec::load_from_memory({reinterpret_cast<const uint8_t*>(contents), size});
  g_free(contents);
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(decoded->pixels, std::vector<uint8_t>(16, 200));

  // The menu in order, the accelerator beside its item, the separator between.
  std::string layout = call(item_path + "/Menu", "com.canonical.dbusmenu.GetLayout -- 0 -1 \"@as []\"");
  std::smatch entry;
  // Captures the numeric id of "Capture Region" for the click below, and requires
  // "CmdOrCtrl+Shift+S" to be exported as Control, Shift and a lowercase s, ahead of a separator
  // and then "Quit Vellumin".
  ASSERT_TRUE(std::regex_search(
      layout, entry,
      std::regex("\\((\\d+), \\{'shortcut': <\\[\\['Control', 'Shift', 's'\\]\\]>, 'label': <'Capture Region'>\\}.*"
                 "'type': <'separator'>.*'label': <'Quit Vellumin'>")))
      << layout;

  // A click from the notifier host reaches the handler on the main loop.
  call(item_path + "/Menu", "com.canonical.dbusmenu.Event -- " + entry[1].str() + " clicked \"<0>\" 0");
  // The handler runs on the main loop, so this pumps for up to 5 seconds; exactly one click, with
  // the id "region", must arrive.
  testing::pump_until([&] { return !clicks.empty(); }, 5s);
  EXPECT_EQ(clicks, std::vector<std::string>{"region"});
}

}  // namespace
}  // namespace vellumin
