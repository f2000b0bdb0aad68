/*
 * Tests what happens when windows leave the screen, after the whole program has started through
 * `run` on a `TestPlatform` built from the test context. `events_to` filters the emitted events by
 * window label. `field` sends a page command with empty arguments as if it came from a given
 * window. The cases cover panels that hide instead of closing, the recorder's stop and close
 * events, the overlay dropping its frozen capture, global shortcut suspension tied to the Settings
 * window being on screen, and the notice for combinations held by other programs.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "capture/overlay_state.hpp"
#include "hotkeys/hotkeys.hpp"
#include "lib/dispatcher.hpp"
#include "lib/run.hpp"
#include "recording/rec_state.hpp"
#include "recording/recording.hpp"
#include "test_platform.hpp"

namespace vellumin {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Ignores the asset table and hands `run` the test context.
Result<ApplicationContext> test_context_builder(EmbeddedAssetTable) { return test_context(); }

class WindowsClosedByTheUser : public ::testing::Test {
 protected:
  // A fatal assertion in `SetUp` skips the test body when startup does not return 0.
  void SetUp() override { ASSERT_EQ(run(p, EmbeddedAssetTable{}, test_context_builder), 0); }
  // Event names for one label, in the order they were emitted.
  std::vector<std::string> events_to(const std::string& label) {
    std::vector<std::string> out;
    for (auto& e : p.emitted)
      if (e.label == label) out.push_back(e.event);
    return out;
  }
  // Invokes `command` with no arguments from the window `label` and returns the handler's result.
  Result<Json> field(const char* command, const char* label) { return p.call(invoke_handler, command, {}, label); }

  TestPlatform p;
};

// Closing main or Settings keeps the window and only hides it. Sending `plugin:window|show` from
// main brings it back, and the program keeps running.
TEST_F(WindowsClosedByTheUser, APanelHidesAndCanBeShownAgain) {
  for (const char* label : {"main", "settings"}) {
    ASSERT_TRUE(p.windows().show(label));
    p.close_by_user(label);
    ASSERT_NE(p.window(label), nullptr) << label << " is kept";
    EXPECT_FALSE(p.window(label)->visible) << label;
    // What the tray's Settings item and the panel's link do.
    ASSERT_TRUE(p.call("plugin:window|show", {{"label", label}}, "main")) << label;
    EXPECT_TRUE(p.window(label)->visible) << label;
  }
  EXPECT_FALSE(p.exit_code) << "closing windows never ends the program; Quit does";
}

TEST_F(WindowsClosedByTheUser, TheRecorderStopsARunningRecordingAsItsStopKeyDoes) {
  App& app = p.app();
  // Gives the recorder window a 1920x1080 monitor at scale 1.0 before recording starts.
  p.window("recorder")->current_monitor = Monitor{"M", 0, 0, 1920, 1080, 0, 0, 1920, 1080, 1.0};
  ASSERT_TRUE(p.windows().show("recorder"));
  RecState& rec = app.state<RecState>();
  ASSERT_TRUE(start_video_recording(app, rec, 0, 0, 1, 1, 30, std::nullopt));
  // Cleared so that only the events caused by the close are checked.
  p.emitted.clear();

  p.close_by_user("recorder");
  // The page's stop path stops the encoder, hides the window and offers the file.
  EXPECT_THAT(events_to("recorder"), ElementsAre("rec:stop"));
  // With a session running, the backend only sends `rec:stop`. The window stays visible and the
  // session stays set, leaving the stopping to the page.
  EXPECT_TRUE(p.window("recorder")->visible) << "the page hides it as it stops";
  EXPECT_TRUE(rec.session.has_value());
}

TEST_F(WindowsClosedByTheUser, TheRecorderWithoutARecordingHidesAndTellsItsPage) {
  ASSERT_TRUE(p.windows().show("recorder"));
  p.emitted.clear();
  // With no recording, the close hides the window and sends `recorder:close` to the page.
  p.close_by_user("recorder");
  EXPECT_FALSE(p.window("recorder")->visible);
  // The page then gives up a countdown and brings main back, as its Cancel does.
  EXPECT_THAT(events_to("recorder"), ElementsAre("recorder:close"));
}

TEST_F(WindowsClosedByTheUser, AHiddenWindowAskedToCloseStaysAsItIs) {
  p.emitted.clear();
  // A recorder that was never shown emits nothing on close.
  p.close_by_user("recorder");
  EXPECT_THAT(p.emitted, IsEmpty()) << "its page's Cancel would bring main back";
}

TEST_F(WindowsClosedByTheUser, TheOverlayGivesUpItsCapture) {
  ASSERT_TRUE(p.windows().show("overlay"));
  p.close_by_user("overlay");
  EXPECT_FALSE(p.window("overlay")->visible);
  // Closing the overlay hides it and clears the frozen capture in `OverlayState`.
  EXPECT_EQ(p.app().state<OverlayState>().frozen, nullptr);
}

// A field that waits for a combination suspends every global key; its window
// leaving the screen ends that, whatever the page said.
TEST_F(WindowsClosedByTheUser, AWaitingFieldsWindowLeavingTheScreenBringsTheKeysBack) {
  struct Case {
    const char* name;
    std::function<void(MemoryPlatform&)> leave;
  };
  // Three ways Settings can leave the screen: closed by the user, hidden by the program, or
  // reported Hidden by the platform.
  const Case cases[] = {
      {"closed", [](MemoryPlatform& m) { m.close_by_user("settings"); }},
      {"hidden by the program", [](MemoryPlatform& m) { ASSERT_TRUE(m.windows().hide("settings")); }},
      {"minimized", [](MemoryPlatform& m) { m.window_event("settings", WindowEvent::Hidden); }},
  };
  // All cases run on the same platform, with Settings shown again first. `SCOPED_TRACE` names the
  // case in any failure.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(p.windows().show("settings"));
    // The default keys are registered before the suspension, so the full-screen combination must
    // fire once Settings has left.
    ASSERT_TRUE(set_shortcuts(p.app(), default_hotkeys()));
    ASSERT_TRUE(field("suspend_shortcuts", "settings"));
    ASSERT_TRUE(p.shortcuts_suspended);
    c.leave(p);
    EXPECT_FALSE(p.shortcuts_suspended);
    EXPECT_TRUE(p.press("CmdOrCtrl+Shift+F"));
    // Keys set afterwards fire too; so do the recording keys.
    ASSERT_TRUE(set_shortcuts(p.app(), {{"region", "F9"}}));
    EXPECT_TRUE(p.press("F9"));
    // Recording keys armed from the recorder window also work: Escape, armed as stop, must emit
    // `rec:stop` to the recorder.
    ASSERT_TRUE(p.call(invoke_handler, "arm_recording_keys", {{"pause", ""}, {"stop", "Escape"}, {"discard", "F10"}},
                       "recorder"));
    p.emitted.clear();
    EXPECT_TRUE(p.press("Escape"));
    EXPECT_THAT(events_to("recorder"), ElementsAre("rec:stop"));
    // The page's own resume, late, changes nothing.
    ASSERT_TRUE(field("resume_shortcuts", "settings"));
    EXPECT_FALSE(p.shortcuts_suspended);
  }
}

// Only Settings leaving ends its suspension; main closing and the recorder hiding do not.
TEST_F(WindowsClosedByTheUser, AnotherWindowLeavingKeepsAWaitingFieldsSuspension) {
  ASSERT_TRUE(p.windows().show("settings"));
  ASSERT_TRUE(field("suspend_shortcuts", "settings"));
  p.close_by_user("main");
  EXPECT_TRUE(p.shortcuts_suspended);
  ASSERT_TRUE(p.windows().show("recorder"));
  ASSERT_TRUE(p.windows().hide("recorder"));
  EXPECT_TRUE(p.shortcuts_suspended);
}

using WaitingKeyFields = WindowsClosedByTheUser;

// Settings suspends and stays suspended, while the recorder suspends and then resumes. So only
// Settings hears of the combination, and exactly one event is emitted.
TEST_F(WaitingKeyFields, HearOfACombinationThatAnotherProgramTookFromThem) {
  ASSERT_FALSE(p.press_held_elsewhere("Ctrl+Alt+X")) << "no field waits: nothing is watched";
  ASSERT_TRUE(field("suspend_shortcuts", "settings"));
  ASSERT_TRUE(field("suspend_shortcuts", "recorder"));
  ASSERT_TRUE(field("resume_shortcuts", "recorder"));
  p.emitted.clear();
  ASSERT_TRUE(p.press_held_elsewhere("Ctrl+Alt+X"));
  EXPECT_EQ(p.payloads_sent("settings", "shortcuts:held"), (std::vector<Json>{Json{{"combination", "Ctrl+Alt+X"}}}));
  EXPECT_EQ(p.emitted.size(), 1u) << "only the window whose field waits";
}

}  // namespace
}  // namespace vellumin
