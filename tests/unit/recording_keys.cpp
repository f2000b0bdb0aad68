/*
 * Tests arming and disarming the recording keys on a TestPlatform that logs each platform call,
 * registered shortcut and emitted event. arm_recording_keys(app, pause, stop, discard) unregisters
 * every shortcut, then registers each non-empty key it can. A press emits rec:pause, rec:stop or
 * rec:discard to the recorder window, and stop or discard also act on the encoder and bring the
 * capture hotkeys back. disarm_recording_keys registers the stored hotkeys, or the four defaults
 * when none usable are stored, and returns any failure. From arming until the encoder is gone,
 * start_capture is refused.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "capture/overlay.hpp"
#include "recording/recording.hpp"
#include "recording/recording_keys.hpp"
#include "test_platform.hpp"

#include <chrono>
#include <thread>

namespace vellumin {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// The capture hotkeys used when no hotkeys are stored; a disarm with defaults must bring back
// exactly these four.
const char* const kDefaultHotkeys[] = {"CmdOrCtrl+Shift+S", "CmdOrCtrl+Shift+F", "CmdOrCtrl+Shift+R",
                                       "CmdOrCtrl+Shift+T"};

class RecordingKeys : public ::testing::Test {
 protected:
  // Event names emitted so far; it also checks that each one went to the recorder window with a
  // null payload.
  std::vector<std::string> emitted_events() const {
    std::vector<std::string> out;
    for (auto& e : p.emitted) {
      EXPECT_EQ(e.label, "recorder");
      EXPECT_EQ(e.payload, Json(nullptr));
      out.push_back(e.event);
    }
    return out;
  }
  // Replaces the settings file that disarm reads its hotkeys from.
  void store_settings(const std::string& text) { p.settings_files["settings.json"] = text; }

  TestPlatform p;
  App& app = p.app();
};

TEST_F(RecordingKeys, ArmReplacesEveryShortcutWithTheRecordingKeys) {
  // Disarming first puts the capture hotkeys in force, so the arm must visibly remove them.
  ASSERT_TRUE(disarm_recording_keys(app));  // the capture hotkeys are in force
  p.clear_calls();
  arm_recording_keys(app, "", "Escape", "F10");
  // Unregister-all comes first, and the empty pause key registers nothing.
  EXPECT_THAT(p.calls(), ElementsAre("shortcuts.unregister_all", "shortcuts.register Escape",
                                     "shortcuts.register F10"));
  ASSERT_EQ(p.registered.size(), 2u);
  for (const char* hotkey : kDefaultHotkeys) EXPECT_FALSE(p.is_registered(hotkey)) << hotkey;
}

TEST_F(RecordingKeys, EveryActionGetsItsEventAndStopAndDiscardBringTheCaptureHotkeysBack) {
  struct Case {
    const char* key;
    const char* event;
    bool disarms;
  } cases[] = {{"F8", "rec:pause", false}, {"F9", "rec:stop", true}, {"F11", "rec:discard", true}};
  for (auto& c : cases) {
    p.emitted.clear();
    // Arming again each round restores the keys that the previous stop or discard removed.
    arm_recording_keys(app, "F8", "F9", "f11");  // key names regardless of case
    EXPECT_TRUE(p.press(c.key));  // press and release; the main loop runs after the handler
    EXPECT_THAT(emitted_events(), ElementsAre(c.event)) << c.key;
    // Only stop and discard swap the recording keys for the capture hotkeys; after pause the armed
    // keys stay.
    for (const char* hotkey : kDefaultHotkeys) EXPECT_EQ(p.is_registered(hotkey), c.disarms) << c.key;
    EXPECT_EQ(p.is_registered("F8"), !c.disarms) << c.key;
  }
}

TEST_F(RecordingKeys, StopAndDiscardActOnTheEncoderAtThePress) {
  // The recorder window gets a 1920 x 1080 monitor before any recording starts.
  p.window("recorder")->current_monitor = Monitor{};
  p.window("recorder")->current_monitor->width = 1920;
  p.window("recorder")->current_monitor->height = 1080;
  RecState& rec = app.state<RecState>();
  for (const char* key : {"Escape", "F10"}) {
    // Ends whatever the previous round left running, so each key acts on a freshly spawned
    // encoder.
    discard_video_recording(app, rec);
    ASSERT_TRUE(start_video_recording(app, rec, 0, 0, 1, 1, 30, std::nullopt));
    auto encoder = p.spawned().back();
    auto session = *rec.session.copy();
    // Waits up to about one second (200 x 5 ms) for a first frame, so the key meets a running
    // encoder.
    for (int i = 0; i < 200 && !session->frames_written(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    arm_recording_keys(app, "", "Escape", "F10");
    // No page answers: the key alone ends the encoder.
    p.fail("bridge.emit_to", "the page is gone");
    EXPECT_TRUE(p.press(key, false));
    p.heal("bridge.emit_to");
    // The platform lock is held while the spawned encoder's fields are read.
    std::lock_guard guard(p.lock());
    // Stop (Escape) writes q to the encoder's input and does not kill it. Discard (F10) kills it
    // without writing anything. Both end it.
    if (std::string(key) == "Escape") {
      EXPECT_EQ(encoder->stdin_bytes, "q");
      EXPECT_FALSE(encoder->killed);
    } else {
      EXPECT_EQ(encoder->stdin_bytes, "");
      EXPECT_TRUE(encoder->killed);
    }
    EXPECT_TRUE(encoder->ended);
  }
}

// A capture laid over the recorder would be in the video, and its Escape
// would be the recording's; from the countdown's arming to the recording's end
// none is opened, and afterwards one is.
TEST_F(RecordingKeys, NoCaptureIsOpenedOverTheRecorderWhileItsKeysAreArmedOrItRecords) {
  p.window("recorder")->current_monitor = Monitor{.width = 1920u, .height = 1080u};
  RecState& rec = app.state<RecState>();
  // Tries a region capture and reports whether the overlay was shown. A refusal must carry the
  // recording message, and each try is cancelled so the next one starts clean.
  auto opens = [&] {
    p.clear_calls();
    auto opened = start_capture(app, "region");
    bool shown = !p.calls_matching("windows.show overlay").empty();
    EXPECT_EQ(bool(opened), shown);
    if (!opened) {
      EXPECT_EQ(opened.error(), "a recording is under way");
    }
    (void)cancel_capture(app);
    return shown;
  };
  EXPECT_TRUE(opens());
  arm_recording_keys(app, "", "Escape", "F10");
  EXPECT_FALSE(opens()) << "counting down";
  ASSERT_TRUE(start_video_recording(app, rec, 0, 0, 1, 1, 30, std::nullopt));
  EXPECT_FALSE(opens()) << "recording";
  ASSERT_TRUE(disarm_recording_keys(app));
  // Disarming alone does not lift the refusal while the encoder still runs; only discarding the
  // recording does.
  EXPECT_FALSE(opens()) << "the encoder still runs";
  discard_video_recording(app, rec);
  EXPECT_TRUE(opens());
}

TEST_F(RecordingKeys, ADisarmThatChangesNothingKeepsCapturesRefused) {
  // Ctrl+Nope cannot be parsed, so the disarm below fails.
  store_settings(R"({"hotkeys": {"region": "Ctrl+Nope"}})");
  arm_recording_keys(app, "", "Escape", "F10");
  // The failed disarm leaves the recording keys registered, and captures stay refused.
  ASSERT_FALSE(disarm_recording_keys(app));
  EXPECT_TRUE(p.is_registered("Escape"));
  EXPECT_FALSE(start_capture(app, "region"));
}

TEST_F(RecordingKeys, ReleasesSendNothing) {
  // Only the stop key is given, so exactly one shortcut registers.
  arm_recording_keys(app, "", "F9", "");
  ASSERT_EQ(p.registered.size(), 1u);
  auto handler = p.registered[0].handler;
  // Calls the handler directly: a release emits nothing and a press emits rec:stop.
  handler(p.registered[0].shortcut, KeyState::Released);
  EXPECT_THAT(p.emitted, IsEmpty());
  handler(p.registered[0].shortcut, KeyState::Pressed);
  EXPECT_THAT(emitted_events(), ElementsAre("rec:stop"));
}

TEST_F(RecordingKeys, ThreeEmptyTextsLeaveNoShortcut) {
  ASSERT_TRUE(disarm_recording_keys(app));
  arm_recording_keys(app, "", "", "");
  EXPECT_THAT(p.registered, IsEmpty());
}

TEST_F(RecordingKeys, RefusedKeysAreSkippedAndTheNextOneTried) {
  struct Case {
    const char* name;
    const char* stop;
    // Sets up one way to refuse the stop key before arming.
    std::function<void()> arrange;
  } cases[] = {
      {"unparsable stop key", "F25", [] {}},
      {"stop key held by another program", "F12",
       [&] { p.held_by_others.push_back(p.shortcuts().parse("F12").value()); }},
      {"registration fails", "F12", [&] { p.fail("shortcuts.register", "the system refused", 1); }},
  };
  for (auto& c : cases) {
    // Clears registrations and held keys so each row starts with none.
    p.registered.clear();
    p.held_by_others.clear();
    c.arrange();
    arm_recording_keys(app, "", c.stop, "Escape");
    // Only Escape, the discard key, is registered: the refused stop key was skipped and the next
    // key was still tried.
    ASSERT_EQ(p.registered.size(), 1u) << c.name;
    EXPECT_TRUE(p.is_registered("Escape")) << c.name;
  }
  // After all the rows, Escape still emits rec:discard.
  EXPECT_TRUE(p.press("Escape"));
  EXPECT_THAT(emitted_events(), ElementsAre("rec:discard"));
}

TEST_F(RecordingKeys, AFailedUnregisterStillArmsTheKeys) {
  // Arming carries on past the failed unregister-all.
  p.fail("shortcuts.unregister_all", "the system refused");
  arm_recording_keys(app, "", "F9", "F10");
  EXPECT_TRUE(p.is_registered("F9"));
  EXPECT_TRUE(p.is_registered("F10"));
}

TEST_F(RecordingKeys, ASecondArmReplacesTheFirst) {
  arm_recording_keys(app, "", "F9", "F10");
  // The second arm's unregister-all removes F9 and F10 before Escape and F4 register.
  arm_recording_keys(app, "", "Escape", "F4");
  EXPECT_FALSE(p.is_registered("F9"));
  EXPECT_FALSE(p.is_registered("F10"));
  EXPECT_TRUE(p.is_registered("Escape"));
  EXPECT_TRUE(p.is_registered("F4"));
}

TEST_F(RecordingKeys, FailedEmissionIsIgnored) {
  arm_recording_keys(app, "", "F9", "");
  // The press still reports that it was handled, though the failed emission records nothing.
  p.fail("bridge.emit_to", "no such window");
  EXPECT_TRUE(p.press("F9"));
  EXPECT_THAT(p.emitted, IsEmpty());
}

TEST_F(RecordingKeys, DisarmRegistersTheDefaultsWhenNoneAreStored) {
  // Three stores with no usable hotkeys: empty text, a hotkeys value that is not an object, and an
  // object whose entries are empty or not strings.
  for (const std::string settings : {"", R"({"hotkeys": 3})", R"({"hotkeys": {"region": "", "timed": 7}})"}) {
    TestPlatform fresh;  // a store is opened once per platform
    fresh.settings_files["settings.json"] = settings;
    App& a = fresh.app();
    arm_recording_keys(a, "", "Escape", "F10");
    ASSERT_TRUE(disarm_recording_keys(a)) << settings;
    EXPECT_FALSE(fresh.is_registered("Escape")) << settings;
    EXPECT_FALSE(fresh.is_registered("F10")) << settings;
    for (const char* hotkey : kDefaultHotkeys) EXPECT_TRUE(fresh.is_registered(hotkey)) << hotkey;
    // Exactly the four defaults remain, and the recording keys are gone.
    EXPECT_EQ(fresh.registered.size(), 4u);
  }
}

TEST_F(RecordingKeys, DisarmRegistersTheStoredHotkeysOnly) {
  // Only region is stored; the defaults are not merged in.
  store_settings(R"({"hotkeys": {"region": "CmdOrCtrl+Shift+A"}})");
  arm_recording_keys(app, "", "Escape", "F10");
  ASSERT_TRUE(disarm_recording_keys(app));
  ASSERT_EQ(p.registered.size(), 1u);
  EXPECT_TRUE(p.is_registered("CmdOrCtrl+Shift+A"));
}

TEST_F(RecordingKeys, DisarmWithAnUnparsableStoredHotkeyKeepsTheRecordingKeys) {
  // One parsable and one unparsable entry. The disarm fails without registering either, and the
  // recording keys stay armed.
  store_settings(R"({"hotkeys": {"region": "CmdOrCtrl+Shift+A", "scroll": "Ctrl+Nope"}})");
  arm_recording_keys(app, "", "Escape", "F10");
  auto disarmed = disarm_recording_keys(app);
  ASSERT_FALSE(disarmed);
  EXPECT_THAT(disarmed.error(), StartsWith("invalid accelerator "));
  EXPECT_FALSE(p.is_registered("CmdOrCtrl+Shift+A"));
  EXPECT_TRUE(p.press("Escape"));
  EXPECT_THAT(emitted_events(), ElementsAre("rec:stop"));
}

TEST_F(RecordingKeys, DisarmAnswersTheRegistrationErrors) {
  // A default hotkey is held by another program. The other three still register, and the error
  // names the fullscreen entry.
  p.held_by_others.push_back(p.shortcuts().parse("CmdOrCtrl+Shift+F").value());
  auto disarmed = disarm_recording_keys(app);
  ASSERT_FALSE(disarmed);
  EXPECT_THAT(disarmed.error(), StartsWith("fullscreen: "));
  EXPECT_EQ(p.registered.size(), 3u);
}

TEST_F(RecordingKeys, DisarmFallsBackToTheDefaultsWhenTheStoreCannotOpen) {
  // The store cannot be opened, so disarm uses the four defaults and still succeeds.
  p.settings_open_error = "Permission denied (os error 13)";
  ASSERT_TRUE(disarm_recording_keys(app));
  EXPECT_EQ(p.registered.size(), 4u);
}

}  // namespace
}  // namespace vellumin
