/*
 * Tests for the window and monitor lists a capture can choose from, and for the product-name check
 * behind them. A scripted screen service answers each getter from a script; the broken helper
 * makes any getter fail, so each test fixes how a failed read is treated. The window tests pin
 * which windows are skipped, the fields of each record, the order of the getter calls, and that
 * position is read only for windows that are kept.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture/lists.hpp"
#include "test_platform.hpp"

namespace vellumin {
namespace {

using Calls = std::vector<std::string>;
using WindowScript = MemoryPlatform::ScreenWindowScript;
using MonitorScript = MemoryPlatform::ScreenMonitorScript;

// Makes a getter fail with "getter failed" for any value type, to stand in for an unreadable field
// in a script.
template <class T>
Result<T> broken() {
  return fail("getter failed");
}

// The name matches only with the same letter case, anywhere in the text, and empty text never
// matches.
TEST(ContainsProductName, IsACaseSensitiveSubstringTest) {
  struct Case {
    std::string_view text;
    bool contains;
  };
  const Case cases[] = {
      {"Vellumin", true},           {"Vellumin Overlay", true}, {"my Vellumin notes", true},
      {"xVelluminx", true},         {"vellumin", false},        {"VELLUMIN", false},
      {"Vellumi", false},           {"Vell umin", false},       {"", false},
      {"Velluminn", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(contains_product_name(c.text), c.contains);
  }
}

// Every window starts listable: a 640 by 480 window at (10, 20) with handle 42, so each case
// changes only the field it tests.
WindowScript window(std::string title, std::string app_name = "Editor") {
  WindowScript w;
  w.handle = 42;
  w.title = std::move(title);
  w.app_name = std::move(app_name);
  w.x = 10;
  w.y = 20;
  w.width = 640u;
  w.height = 480u;
  return w;
}

WindowScript sized(uint32_t width, uint32_t height) {
  auto w = window("Sized");
  w.width = width;
  w.height = height;
  return w;
}

struct FilterCase {
  const char* what;
  WindowScript script;
  bool listed;
};

// Rules that follow from the cases: width and height must both be at least 50 (exactly 50 is
// kept). A window that is minimized, or whose minimized state, width or height cannot be read, is
// skipped. An unreadable title counts as blank, and a title made only of Unicode white space is
// skipped. Zero-width space, byte-order mark, overlong or invalid UTF-8 count as content. The
// product name in title or app name, in its own case, skips the window. An app name equal to the
// package name, in the same case, skips it; an unreadable app name counts as empty.
std::vector<FilterCase> filter_cases() {
  auto minimized = window("Notes");
  minimized.is_minimized = true;
  auto minimized_unknown = window("Notes");
  minimized_unknown.is_minimized = broken<bool>();
  auto no_width = window("Notes");
  no_width.width = broken<uint32_t>();
  auto no_height = window("Notes");
  no_height.height = broken<uint32_t>();
  auto no_title = window("Notes");
  no_title.title = broken<std::string>();
  auto no_app = window("Notes");
  no_app.app_name = broken<std::string>();

  return {
      {"an ordinary window", window("Notes"), true},
      {"exactly 50 x 50", sized(50, 50), true},
      {"49 wide", sized(49, 480), false},
      {"49 high", sized(640, 49), false},
      {"0 x 0", sized(0, 0), false},
      {"huge", sized(0xFFFFFFFFu, 0xFFFFFFFFu), true},
      {"minimized", minimized, false},
      {"minimized state unknown", minimized_unknown, false},
      {"width unknown", no_width, false},
      {"height unknown", no_height, false},
      {"title unknown reads as blank", no_title, false},
      {"empty title", window(""), false},
      {"spaces", window("   "), false},
      {"tabs and line breaks", window("\t\n\r\v\f"), false},
      {"ideographic space U+3000", window("\u3000\u3000"), false},
      {"no-break space U+00A0", window("\u00a0"), false},
      {"next line U+0085", window("\u0085"), false},
      {"ogham space mark U+1680", window("\u1680"), false},
      {"en quad to hair space", window("\u2000\u2005\u200a"), false},
      {"line and paragraph separators", window("\u2028\u2029"), false},
      {"narrow no-break and math space", window("\u202f\u205f"), false},
      {"zero-width space is no white space", window("\u200b"), true},
      {"byte-order mark is no white space", window("\ufeff"), true},
      {"overlong-encoded space is no white space", window("\xc0\xa0"), true},
      {"bytes that are not UTF-8", window("\xff "), true},
      {"a word inside white space", window(" \u3000Notes\t"), true},
      {"product name in the title", window("About Vellumin"), false},
      {"product name in the app name", window("Notes", "Vellumin Helper"), false},
      {"product name in lower case", window("vellumin notes", "vellumin-docs"), true},
      {"app name equals the package name", window("Notes", "vellumin"), false},
      {"app name contains the package name", window("Notes", "vellumin-helper"), true},
      {"app name is the package name in another case", window("Notes", "VELLUMIN"), true},
      {"app name unknown reads as empty", no_app, true},
  };
}

// Each case gets a fresh platform holding that single window, so the list must hold one entry or
// none.
TEST(ListWindows, FiltersWindowsNotWorthRecording) {
  for (const auto& c : filter_cases()) {
    SCOPED_TRACE(c.what);
    TestPlatform p;
    App& app = p.app();
    p.screen_windows = {c.script};
    auto windows = list_windows(app);
    ASSERT_TRUE(windows.has_value()) << windows.error();
    EXPECT_EQ(windows->size(), c.listed ? 1u : 0u);
  }
}

// The package name comes from the app context ("vellumin"), and only an exact match skips, so
// "org.vellumin.app" stays.
TEST(ListWindows, ComparesWithThePackageNameOfTheContext) {
  TestPlatform p;
  App& app = p.app();
  ASSERT_EQ(app.context().package.package_name, "vellumin");
  p.screen_windows = {window("Notes", "vellumin"), window("Notes", "org.vellumin.app")};
  auto windows = list_windows(app);
  ASSERT_TRUE(windows.has_value());
  ASSERT_EQ(windows->size(), 1u);
  EXPECT_EQ((*windows)[0].app_name, "org.vellumin.app");
}

// The title keeps its surrounding spaces, handle 0x123456789ABCDEF0 becomes id 0x9ABCDEF0 (its low
// 32 bits), and an unreadable x or y becomes 0 while the window is still listed.
TEST(ListWindows, BuildsTheRecordFromTheGettersAsRead) {
  TestPlatform p;
  App& app = p.app();
  auto w = window("  Notes — draft ", "Editor");
  w.handle = 0x1234'5678'9ABC'DEF0;
  w.x = -1920;
  w.y = -8;
  w.width = 1280u;
  w.height = 50u;
  auto no_position = window("Terminal", "");
  no_position.handle = 7;
  no_position.x = broken<int32_t>();
  no_position.y = broken<int32_t>();
  p.screen_windows = {w, no_position};

  auto windows = list_windows(app);
  ASSERT_TRUE(windows.has_value()) << windows.error();
  EXPECT_EQ(*windows, (std::vector<WindowInfo>{
                          {0x9ABCDEF0u, "  Notes — draft ", "Editor", -1920, -8, 1280, 50},
                          {7, "Terminal", "", 0, 0, 640, 480},
                      }));
  // The same window listed again keeps its id.
  EXPECT_EQ(list_windows(app)->front().id, 0x9ABCDEF0u);
}

// Of the five windows only indices 0 and 4 are kept, in their original order, and only those have
// x and y read. The minimized window at index 1 stops after its first query, so its title is never
// read.
TEST(ListWindows, KeepsTheOrderAndReadsPositionsOnlyOfListedWindows) {
  TestPlatform p;
  App& app = p.app();
  auto minimized = window("Hidden");
  minimized.is_minimized = true;
  auto small = sized(640, 10);
  auto front = window("Front");
  front.handle = 1;
  auto back = window("Back");
  back.handle = 2;
  p.screen_windows = {front, minimized, window("Vellumin"), small, back};

  auto windows = list_windows(app);
  ASSERT_TRUE(windows.has_value());
  ASSERT_EQ(windows->size(), 2u);
  EXPECT_EQ((*windows)[0].title, "Front");
  EXPECT_EQ((*windows)[1].title, "Back");
  EXPECT_EQ(p.calls_matching("screen.window_x"), (Calls{"screen.window_x 0", "screen.window_x 4"}));
  EXPECT_EQ(p.calls_matching("screen.window_y"), (Calls{"screen.window_y 0", "screen.window_y 4"}));
  // A minimized window costs one query; a skipped one reads no position.
  EXPECT_EQ(p.calls_matching("screen.window_is_minimized 1"), Calls{"screen.window_is_minimized 1"});
  EXPECT_EQ(p.calls_matching("screen.window_title 1"), Calls{});
}

// Getters are read in a fixed order: minimized state, title, app name, width, height, then
// position.
TEST(ListWindows, ReadsEachWindowsGettersInOrder) {
  TestPlatform p;
  App& app = p.app();
  p.screen_windows = {window("Notes")};
  ASSERT_TRUE(list_windows(app).has_value());
  EXPECT_EQ(p.calls(), (Calls{
                           "screen.all_windows",
                           "screen.window_is_minimized 0",
                           "screen.window_title 0",
                           "screen.window_app_name 0",
                           "screen.window_width 0",
                           "screen.window_height 0",
                           "screen.window_x 0",
                           "screen.window_y 0",
                       }));
}

// An empty desktop is an empty list and counts as success, while a failed enumeration answers its
// error even though a window is scripted.
TEST(ListWindows, EnumerationFailureAndEmptyDesktop) {
  TestPlatform p;
  App& app = p.app();
  auto empty = list_windows(app);
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());

  p.screen_windows = {window("Notes")};
  p.screen_windows_error = "cannot read the window list";
  auto failed = list_windows(app);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "cannot read the window list");
}

// Every monitor is listed in order, with no filtering. Monitor names the script leaves unset keep
// its defaults (DP-1 reports 1920 by 1080, HDMI-1 reports origin 0, 0). A monitor whose getters
// all fail still appears, as empty name, zeros and not primary.
TEST(ListMonitors, ListsEveryMonitorInOrder) {
  TestPlatform p;
  App& app = p.app();
  MonitorScript left, primary, broken_one;
  left.name = std::string("DP-1");
  left.x = -1920;
  left.y = -200;
  primary.name = std::string("HDMI-1");
  primary.width = 2560u;
  primary.height = 1440u;
  primary.is_primary = true;
  broken_one.name = broken<std::string>();
  broken_one.x = broken<int32_t>();
  broken_one.y = broken<int32_t>();
  broken_one.width = broken<uint32_t>();
  broken_one.height = broken<uint32_t>();
  broken_one.is_primary = broken<bool>();
  p.screen_monitors = {left, primary, broken_one};

  auto monitors = list_monitors(app);
  ASSERT_TRUE(monitors.has_value()) << monitors.error();
  EXPECT_EQ(*monitors, (std::vector<MonitorInfo>{
                           {"DP-1", -1920, -200, 1920, 1080, false},
                           {"HDMI-1", 0, 0, 2560, 1440, true},
                           {"", 0, 0, 0, 0, false},
                       }));
  // Listing monitors must not take any pictures.
  EXPECT_EQ(p.calls_matching("screen.capture_monitor"), Calls{});
}

// When the monitor enumeration fails, its error text is the answer.
TEST(ListMonitors, EnumerationFailureIsTheAnswer) {
  TestPlatform p;
  App& app = p.app();
  p.screen_monitors_error = "cannot open the display";
  auto monitors = list_monitors(app);
  ASSERT_FALSE(monitors.has_value());
  EXPECT_EQ(monitors.error(), "cannot open the display");
}

}  // namespace
}  // namespace vellumin
