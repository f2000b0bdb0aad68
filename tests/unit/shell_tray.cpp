/*
 * Tests for `build_tray`, run against a `TestPlatform` that records each platform call as a string
 * and keeps the tray icon options it was handed. Each test builds the tray on the fixture's
 * platform `p`, whose overlay state is marked ready in `SetUp`. It then drives the menu through
 * `click_tray`, or the icon through its `on_shown` callback. The checks cover the recorded calls,
 * the payloads sent to windows, the exit code and what reaches standard error. Tests that make
 * their own `TestPlatform` skip the fixture's ready flag and its earlier calls.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "capture/overlay_state.hpp"
#include "lib/dispatcher.hpp"
#include "shell/tray.hpp"
#include "test_platform.hpp"

namespace vellumin {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class Tray : public ::testing::Test {
 protected:
  // Only `p` gets the ready flag; the platforms that tests make for themselves start without it.
  void SetUp() override { p.app().state<OverlayState>().ready = true; }
  // Turns each `capture:start` payload sent to the overlay window into its mode string, in the
  // order `payloads_sent` returns them.
  std::vector<std::string> captures_started() {
    std::vector<std::string> modes;
    for (auto& payload : p.payloads_sent("overlay", "capture:start")) modes.push_back(payload.get<std::string>());
    return modes;
  }

  TestPlatform p;
};

TEST_F(Tray, BuildsTheIconWithItsMenu) {
  ASSERT_TRUE(build_tray(p.app()));
  // The menu is assembled only after all its items, and the icon is built last under the tray id,
  // so a failure at any step stops before the icon exists.
  EXPECT_THAT(p.calls(), ElementsAre("tray.menu_item region", "tray.menu_item fullscreen",
                                     "tray.menu_item scroll", "tray.menu_item timed",
                                     "tray.menu_item settings", "tray.separator",
                                     "tray.menu_item quit", "tray.menu 8", "tray.build vellumin-tray"));
  ASSERT_TRUE(p.tray_icon);
  const TrayIconOptions& tray = *p.tray_icon;
  EXPECT_EQ(tray.id, "vellumin-tray");
  EXPECT_EQ(tray.tooltip, "Vellumin");
  // The tray reuses the application's default window icon, compared here field by field.
  const Icon& icon = *p.app().context().default_window_icon;
  EXPECT_EQ(tray.icon.width, icon.width);
  EXPECT_EQ(tray.icon.height, icon.height);
  EXPECT_EQ(tray.icon.rgba, icon.rgba);

  struct Entry {
    std::string id, text;
    std::optional<std::string> accelerator;
    bool separator;
  };
  // Only the four capture items carry accelerators. Separators split them from Settings, and
  // Settings from Quit.
  const Entry expected[] = {
      {"region", "Capture Region", "CmdOrCtrl+Shift+S", false},
      {"fullscreen", "Capture Full Screen", "CmdOrCtrl+Shift+F", false},
      {"scroll", "Scrolling Capture", "CmdOrCtrl+Shift+R", false},
      {"timed", "Capture with Delay", "CmdOrCtrl+Shift+T", false},
      {"separator", "", std::nullopt, true},
      {"settings", "Settings", std::nullopt, false},
      {"separator", "", std::nullopt, true},
      {"quit", "Quit Vellumin", std::nullopt, false},
  };
  // Checked first so the loop below can never index past `expected`.
  ASSERT_EQ(tray.menu.size(), std::size(expected));
  for (size_t i = 0; i < tray.menu.size(); ++i) {
    const auto& item = tray.menu[i];
    // Streaming `i` into each expectation names the failing menu position.
    EXPECT_EQ(item.id, expected[i].id) << i;
    EXPECT_EQ(item.text, expected[i].text) << i;
    EXPECT_EQ(item.accelerator, expected[i].accelerator) << i;
    EXPECT_EQ(item.separator, expected[i].separator) << i;
    EXPECT_TRUE(item.enabled) << i;
  }
}

// Each operation fails in turn on a fresh platform, so one failure set up earlier cannot leak into
// the next case.
TEST_F(Tray, FirstFailureIsReturnedAndNothingIsBuilt) {
  for (const char* op : {"tray.menu_item region", "tray.menu_item scroll", "tray.menu_item settings",
                         "tray.separator", "tray.menu_item quit", "tray.menu", "tray.build"}) {
    TestPlatform platform;
    platform.fail(op, "no status notifier host");
    auto result = build_tray(platform.app());
    ASSERT_FALSE(result) << op;
    EXPECT_EQ(result.error(), "no status notifier host") << op;
    EXPECT_FALSE(platform.tray_icon) << op;
    // `rfind(op, 0)` is 0 only when the last call begins with `op`. That lets "tray.build" match
    // "tray.build vellumin-tray".
    EXPECT_EQ(platform.calls().back().rfind(op, 0), 0u) << op << ": nothing runs after the failure";
  }
}

TEST_F(Tray, NoDefaultWindowIconIsAnError) {
  // The App is put together by hand so that its context can lose the icon while the rest of `p`
  // stays the same.
  StateRegistry states;
  ApplicationContext context = test_context();
  context.default_window_icon.reset();
  App app(p, states, context);
  auto result = build_tray(app);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "no default window icon");
  EXPECT_THAT(p.calls_matching("tray.build"), IsEmpty());
  EXPECT_FALSE(p.tray_icon);
}

// Every capture item sends its own id as the mode and shows the overlay, so four clicks give four
// shows.
TEST_F(Tray, CaptureItemsOpenTheOverlayWithTheirMode) {
  ASSERT_TRUE(build_tray(p.app()));
  for (const char* id : {"region", "fullscreen", "scroll", "timed"}) ASSERT_TRUE(p.click_tray(id));
  EXPECT_THAT(captures_started(), ElementsAre("region", "fullscreen", "scroll", "timed"));
  EXPECT_EQ(p.calls_matching("windows.show overlay").size(), 4u);
}

TEST_F(Tray, CaptureItemWithoutOverlayWindowDoesNothing) {
  ASSERT_TRUE(build_tray(p.app()));
  p.destroy_window("overlay");
  // Clearing here leaves only the calls made by the click.
  p.clear_calls();
  ASSERT_TRUE(p.click_tray("region"));
  // With the overlay gone, the click stops after the lookup and emits nothing. It still reports
  // success.
  EXPECT_THAT(p.calls(), ElementsAre("windows.get_by_label overlay"));
  EXPECT_THAT(p.emitted, IsEmpty());
}

// A minimized Settings window gets exactly a show and a focus, and no separate restore call. Focus
// moves off main.
TEST_F(Tray, SettingsIsShownAndFocusedNotRestored) {
  ASSERT_TRUE(build_tray(p.app()));
  p.window("settings")->minimized = true;
  p.window("main")->focused = true;
  p.clear_calls();
  ASSERT_TRUE(p.click_tray("settings"));
  EXPECT_THAT(p.calls(), ElementsAre("windows.get_by_label settings", "windows.show settings",
                                     "windows.set_focus settings"));
  EXPECT_TRUE(p.window("settings")->visible);
  EXPECT_TRUE(p.window("settings")->focused);
  EXPECT_FALSE(p.window("main")->focused);
}

// A failed show does not stop the focus attempt, and the click still succeeds.
TEST_F(Tray, SettingsFocusIsTriedWhenShowFails) {
  ASSERT_TRUE(build_tray(p.app()));
  p.fail("windows.show settings", "window is being destroyed");
  p.clear_calls();
  ASSERT_TRUE(p.click_tray("settings"));
  EXPECT_THAT(p.calls_matching("windows.set_focus"), ElementsAre("windows.set_focus settings"));
}

TEST_F(Tray, SettingsAfterItsWindowWasClosedDoesNothing) {
  ASSERT_TRUE(build_tray(p.app()));
  p.destroy_window("settings");
  p.clear_calls();
  ASSERT_TRUE(p.click_tray("settings"));
  // Once the window is destroyed, only the lookup runs.
  EXPECT_THAT(p.calls(), ElementsAre("windows.get_by_label settings"));
}

TEST_F(Tray, QuitExitsWithZero) {
  ASSERT_TRUE(build_tray(p.app()));
  ASSERT_TRUE(p.click_tray("quit"));
  EXPECT_EQ(p.exit_code, 0);
}

// Ids are matched exactly, so case, a trailing space and the separators' own id all act on
// nothing. No exit code is set either.
TEST_F(Tray, UnknownIdsDoNothing) {
  ASSERT_TRUE(build_tray(p.app()));
  p.clear_calls();
  for (const char* id : {"", "Region", "settings ", "separator", "exit"}) ASSERT_TRUE(p.click_tray(id));
  EXPECT_THAT(p.calls(), IsEmpty());
  EXPECT_FALSE(p.exit_code);
}

// `tray_status` answers null until the platform first reports. After that it holds the last
// report. Each report is sent to main as `tray:shown`, but a line is printed only when the state
// changes. Reporting false prints the warning; true after false prints the notice; a repeated true
// prints nothing; false again warns again.
TEST_F(Tray, NoTrayIsSaidOnStandardErrorAndToTheMainPanelUntilATrayShowsTheIcon) {
  ASSERT_TRUE(build_tray(p.app()));
  ASSERT_TRUE(p.tray_icon && p.tray_icon->on_shown);
  // The command is invoked on every call, so each check reads the current state.
  auto status = [&] { return *p.call(invoke_handler, "tray_status"); };
  EXPECT_EQ(status(), Json::parse(R"({"shown":null})"));
  const std::string missing =
      "[tray] no system tray is running, so there is no tray icon: captures start with the hotkeys and from the main "
      "window\n";
  // (what the platform says, the line on standard error, the answer to tray_status)
  struct Step {
    bool shown;
    std::string line;
  } steps[] = {{false, missing}, {true, "[tray] a system tray shows the icon now\n"}, {true, ""}, {false, missing}};
  std::vector<Json> told;
  for (const auto& step : steps) {
    ::testing::internal::CaptureStderr();
    p.tray_icon->on_shown(step.shown);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), step.line) << step.shown;
    EXPECT_EQ(status(), (Json{{"shown", step.shown}}));
    // Every report is recorded, the repeated one included, because main is sent every report and
    // not only the changes.
    told.push_back(step.shown);
  }
  EXPECT_EQ(p.payloads_sent("main", "tray:shown"), told);
  // A tray found at once is no news.
  TestPlatform shown;
  ASSERT_TRUE(build_tray(shown.app()));
  ::testing::internal::CaptureStderr();
  shown.tray_icon->on_shown(true);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace vellumin
