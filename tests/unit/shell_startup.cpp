/*
 * Tests start-up through run, which builds the application context on its own thread and takes the
 * single-instance lock. It then starts the runtime plugins, creates four windows, builds the tray,
 * loads the settings and registers the hotkeys. Each test reads the TestPlatform call log,
 * captured standard error or the exit code. Also covered: the fatal stops from setup, the empty
 * state records and the command dispatcher, and the second-instance handler that brings main
 * forward. Quitting is covered too: a running recording is stopped with q and its file moved
 * before the exit code becomes zero.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "lib/run.hpp"
#include "recording/recording.hpp"
#include "shell/startup.hpp"
#include "capture/overlay_state.hpp"
#include "recording/rec_state.hpp"
#include "test_platform.hpp"

namespace vellumin {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// Ignores the asset table and returns the test context.
Result<ApplicationContext> test_context_builder(EmbeddedAssetTable) { return test_context(); }

class Startup : public ::testing::Test {
 protected:
  // Runs start-up with an empty asset table and the given builder, and returns the exit code.
  int start(ContextBuilder build = test_context_builder) {
    return run(p, EmbeddedAssetTable{}, std::move(build));
  }
  // Entries of the call log that start with any of `prefixes`, in order.
  std::vector<std::string> calls_of(std::initializer_list<std::string_view> prefixes) {
    std::vector<std::string> out;
    for (auto& call : p.calls())
      for (auto prefix : prefixes)
        if (std::string_view(call).starts_with(prefix)) {
          out.push_back(call);
          break;
        }
    return out;
  }
  // Writes a settings file whose hotkeys field is the given JSON text, unchecked.
  void store_hotkeys(const std::string& hotkeys) {
    p.settings_files["settings.json"] = R"({"hotkeys":)" + hotkeys + "}";
  }

  TestPlatform p;
};

TEST_F(Startup, AssemblesServicesWindowsTrayThenHotkeys) {
  testing::internal::CaptureStderr();
  // A clean start ends with zero and writes nothing to standard error.
  EXPECT_EQ(start(), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // Pinned order: the lock before the plugins, the windows before the tray, the tray before the
  // settings, and unregister-all before the four registrations. CmdOrCtrl appears as Control here,
  // and only the first three registrations carry the "copying the screen" suffix.
  EXPECT_THAT(calls_of({"runtime.", "single_instance.", "tray.build", "settings.load", "shortcuts."}),
              ElementsAre("runtime.run", "runtime.start single-instance", "single_instance.acquire",
                          "runtime.start autostart", "runtime.start shell", "runtime.start opener",
                          "runtime.start dialog", "runtime.start fs", "runtime.start store",
                          "runtime.start clipboard-manager", "runtime.start notification",
                          "runtime.start global-shortcut", "runtime.create_window main",
                          "runtime.create_window overlay", "runtime.create_window settings",
                          "runtime.create_window recorder", "tray.build vellumin-tray",
                          "settings.load settings.json", "shortcuts.unregister_all",
                          "shortcuts.register Control+Shift+S copying the screen", "shortcuts.register Control+Shift+F copying the screen",
                          "shortcuts.register Control+Shift+R copying the screen", "shortcuts.register Control+Shift+T"));
}

TEST_F(Startup, RunsWithTheCompiledContext) {
  // run with only the platform uses the built-in context and still creates the windows, the tray
  // icon and four hotkeys.
  EXPECT_EQ(run(p), 0);
  EXPECT_THAT(p.calls_matching("runtime.create_window"),
              ElementsAre("runtime.create_window main", "runtime.create_window overlay",
                          "runtime.create_window settings", "runtime.create_window recorder"));
  EXPECT_TRUE(p.tray_icon);
  EXPECT_EQ(p.registered.size(), 4u);
}

TEST_F(Startup, RegistersBothStateRecordsEmptyAndTheDispatcher) {
  ASSERT_EQ(start(), 0);
  App& app = p.app();
  EXPECT_FALSE(app.state<OverlayState>().ready);
  EXPECT_FALSE(app.state<OverlayState>().pending_mode);
  EXPECT_FALSE(app.state<RecState>().session.has_value());
  EXPECT_FALSE(app.state<RecState>().temp_path.has_value());
  // cancel_capture through the dispatcher answers null; an unknown command gets the "not found"
  // text.
  auto cancelled = p.call("cancel_capture");
  ASSERT_TRUE(cancelled) << cancelled.error();
  EXPECT_EQ(*cancelled, Json(nullptr));
  auto unknown = p.call("no_such_command");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "Command no_such_command not found");
}

TEST_F(Startup, BuildsTheContextOnItsOwnThreadWithAnEightMebibyteStack) {
  const auto main_thread = std::this_thread::get_id();
  std::thread::id builder_thread;
  size_t stack_size = 0;
  std::string_view hash_seen;
  EmbeddedAssetTable assets({}, "'sha256-test'");
  auto build = [&](EmbeddedAssetTable table) -> Result<ApplicationContext> {
    builder_thread = std::this_thread::get_id();
    hash_seen = table.script_hash();
    // Reads the running thread's stack size with the GNU pthread extension; if the call fails,
    // stack_size stays 0 and the check below fails.
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
      pthread_attr_getstacksize(&attr, &stack_size);
      pthread_attr_destroy(&attr);
    }
    return test_context();
  };
  ASSERT_EQ(run(p, assets, build), 0);
  EXPECT_NE(builder_thread, main_thread);
  // 8388608 is 8 x 1024 x 1024 bytes.
  EXPECT_GE(stack_size, size_t{8388608});
  // The table given to run reaches the builder with its script hash unchanged.
  EXPECT_EQ(hash_seen, "'sha256-test'");
}

TEST_F(Startup, FailedContextWritesOneLineAndEndsWith101) {
  testing::internal::CaptureStderr();
  // A builder error stops start-up with 101 before any platform call.
  int code = start([](EmbeddedAssetTable) -> Result<ApplicationContext> { return fail("bad window config"); });
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, 101);
  EXPECT_THAT(err, HasSubstr("bad window config"));
  EXPECT_THAT(err, HasSubstr("context"));
  // Exactly one line, ending in its newline.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
  EXPECT_EQ(err.back(), '\n');
  EXPECT_THAT(p.calls(), IsEmpty());
}

TEST_F(Startup, ContextBuilderThatThrowsIsAFailedBuild) {
  testing::internal::CaptureStderr();
  int code = start([](EmbeddedAssetTable) -> Result<ApplicationContext> {
    // A thrown exception is caught and treated as a failed build, and its message is written out.
    throw std::runtime_error("icon data corrupt");
  });
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, 101);
  EXPECT_THAT(err, HasSubstr("icon data corrupt"));
}

TEST_F(Startup, SecondLaunchEndsWithZeroBeforeAnythingElseStarts) {
  p.another_instance_running = true;
  EXPECT_EQ(start(), 0);
  // With another instance running, start-up stops right after the lock attempt and ends with zero.
  EXPECT_THAT(p.calls(), ElementsAre("runtime.run", "runtime.start single-instance", "single_instance.acquire"));
}

TEST_F(Startup, StoredHotkeysAreUsedWithoutMerging) {
  store_hotkeys(R"({"region":"Ctrl+Alt+R"})");
  ASSERT_EQ(start(), 0);
  // Only the stored region hotkey registers, with Ctrl written as Control.
  EXPECT_THAT(p.calls_matching("shortcuts.register"), ElementsAre("shortcuts.register Control+Alt+R copying the screen"));
}

TEST_F(Startup, UnparsableStoredHotkeyIsReportedAndStartupGoesOn) {
  // scroll has no key after its modifiers, so it cannot be parsed. The whole registration fails
  // and nothing registers, but start-up still ends with zero.
  store_hotkeys(R"({"region":"Ctrl+Alt+R","scroll":"CmdOrCtrl+Shift"})");
  testing::internal::CaptureStderr();
  int code = start();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, 0);
  EXPECT_EQ(err,
            "[shortcuts] registration failed: invalid accelerator \"CmdOrCtrl+Shift\": "
            "InvalidFormat(\"CmdOrCtrl+Shift\")\n");
  EXPECT_THAT(p.registered, IsEmpty());
  ASSERT_TRUE(p.tray_icon);
  // Marks the overlay ready so that the tray's region item can emit to it.
  p.app().state<OverlayState>().ready = true;
  ASSERT_TRUE(p.click_tray("region"));
  EXPECT_EQ(p.emitted.size(), 1u);
}

TEST_F(Startup, RefusedHotkeyIsReportedAndTheOthersRegister) {
  // The region default is held by another program. The error names region, and the other three
  // register.
  p.held_by_others = {parse_accelerator("CmdOrCtrl+Shift+S").value()};
  testing::internal::CaptureStderr();
  ASSERT_EQ(start(), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[shortcuts] registration failed: region: shortcut Control+Shift+S is held by another program\n");
  EXPECT_EQ(p.registered.size(), 3u);
}

TEST_F(Startup, StoreOpenFailureFallsBackToTheDefaults) {
  // When the store cannot open, start-up writes a one-line note and registers the four defaults.
  p.settings_open_error = "Permission denied (os error 13)";
  testing::internal::CaptureStderr();
  ASSERT_EQ(start(), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[settings] store open failed, using default hotkeys: Permission denied (os error 13)\n");
  EXPECT_EQ(p.registered.size(), 4u);
}

TEST_F(Startup, TrayFailureIsAFatalStopBeforeAnyHotkey) {
  // A tray failure throws FatalStop with a "Failed to setup app" prefix before settings or
  // shortcuts are touched.
  p.fail("tray.build", "no status notifier host");
  try {
    start();
    FAIL() << "start-up went on";
  } catch (const FatalStop& stop) {
    EXPECT_STREQ(stop.what(), "Failed to setup app: no status notifier host");
  }
  EXPECT_THAT(p.calls_matching("shortcuts."), IsEmpty());
  EXPECT_THAT(p.calls_matching("settings."), IsEmpty());
}

TEST_F(Startup, MissingWindowIconIsAFatalStop) {
  auto without_icon = [](EmbeddedAssetTable) -> Result<ApplicationContext> {
    ApplicationContext context = test_context();
    // Dropping the window icon makes setup stop the same way.
    context.default_window_icon.reset();
    return context;
  };
  try {
    start(without_icon);
    FAIL() << "start-up went on";
  } catch (const FatalStop& stop) {
    EXPECT_STREQ(stop.what(), "Failed to setup app: no default window icon");
  }
  EXPECT_THAT(p.calls_matching("shortcuts."), IsEmpty());
}

// Calls setup_app directly: a missing icon is returned as an error.
TEST_F(Startup, SetupHookFailsOnlyThroughTheTray) {
  StateRegistry states;
  ApplicationContext context = test_context();
  context.default_window_icon.reset();
  App app(p, states, context);
  auto result = setup_app(app);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "no default window icon");

  // A failing registration is only written to standard error, and setup still succeeds.
  p.fail("shortcuts.register", "X server gone");
  testing::internal::CaptureStderr();
  EXPECT_TRUE(setup_app(p.app()));
  // The message goes on past "; ", showing that the errors of several hotkeys are joined on one
  // line.
  EXPECT_THAT(testing::internal::GetCapturedStderr(), StartsWith("[shortcuts] registration failed: region: X server gone; "));
}

TEST_F(Startup, ManagingAStateTypeTwiceIsAFatalStop) {
  StateRegistry states;
  // A second record of the same type throws and names the type.
  manage_state(p.runtime(), states, std::make_unique<OverlayState>());
  try {
    manage_state(p.runtime(), states, std::make_unique<OverlayState>());
    FAIL() << "second record accepted";
  } catch (const FatalStop& stop) {
    EXPECT_STREQ(stop.what(), "state for type 'vellumin::OverlayState' is already being managed");
  }
}

TEST_F(Startup, SecondInstanceBringsMainForwardInOrder) {
  ASSERT_EQ(start(), 0);
  // Start-up installed the second-instance handler.
  ASSERT_TRUE(p.second_instance);
  auto* main = p.window("main");
  main->visible = false;
  main->minimized = true;
  p.clear_calls();
  // The handler is given arguments and a working directory; it shows, unminimizes and focuses
  // main, in that order.
  p.second_instance({"--capture"}, "/home/user");
  EXPECT_THAT(p.calls(), ElementsAre("windows.get_by_label main", "windows.show main",
                                     "windows.unminimize main", "windows.set_focus main"));
  EXPECT_TRUE(main->visible);
  EXPECT_FALSE(main->minimized);
  EXPECT_TRUE(main->focused);
}

TEST_F(Startup, SecondInstanceIgnoresEachFailureAndGoesOn) {
  ASSERT_EQ(start(), 0);
  // Each step's failure is ignored and the next step still runs.
  p.fail("windows.show", "cannot show");
  p.fail("windows.unminimize", "cannot restore");
  p.fail("windows.set_focus", "cannot focus");
  p.clear_calls();
  p.second_instance({}, "/");
  EXPECT_THAT(p.calls(), ElementsAre("windows.get_by_label main", "windows.show main",
                                     "windows.unminimize main", "windows.set_focus main"));
}

TEST_F(Startup, SecondInstanceAfterMainWasClosedDoesNothing) {
  ASSERT_EQ(start(), 0);
  p.destroy_window("main");
  p.clear_calls();
  // Once main is gone, only the lookup is made.
  p.second_instance({}, "/");
  EXPECT_THAT(p.calls(), ElementsAre("windows.get_by_label main"));
}

TEST_F(Startup, QuitFromTheTrayOrTheDesktopKeepsARunningRecordingThenExitsWithZero) {
  for (bool from_tray : {true, false}) {
    TestPlatform platform;
    ASSERT_EQ(run(platform, EmbeddedAssetTable{}, test_context_builder), 0);
    App& app = platform.app();
    platform.window("recorder")->current_monitor = Monitor{"M", 0, 0, 1920, 1080, 0, 0, 1920, 1080, 1.0};
    RecState& rec = app.state<RecState>();
    ASSERT_TRUE(start_video_recording(app, rec, 0, 0, 1, 1, 30, std::nullopt));
    // Waits up to about two seconds (400 x 5 ms) for a frame, so the quit meets a live encoder.
    for (int i = 0; i < 400 && !(*rec.session.copy())->frames_written(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Puts a file at the recording's temp path so there is something to move.
    platform.disk[platform.temp_folder / kRecordingFileName] = {1, 2, 3};

    testing::internal::CaptureStderr();
    ASSERT_TRUE(from_tray ? platform.click_tray("quit") : platform.ask_to_quit());
    // The exit comes from the main loop once the recording is safe.
    for (int i = 0; i < 400 && !platform.exit_code; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      platform.run_main_loop();
    }
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(platform.exit_code, 0) << from_tray;
    // The encoder was sent q rather than killed, and the temp file is gone.
    EXPECT_EQ(platform.spawned().front()->stdin_bytes, "q") << from_tray;
    EXPECT_FALSE(platform.disk.contains(platform.temp_folder / kRecordingFileName)) << from_tray;
    EXPECT_THAT(said, StartsWith("[recording] the unsaved recording was moved to /home/user/Videos/")) << from_tray;
  }
}

TEST_F(Startup, QuitWithoutARecordingExitsAtOnce) {
  ASSERT_EQ(start(), 0);
  // With no recording, the exit code is set at the request and no encoder is spawned.
  ASSERT_TRUE(p.ask_to_quit());
  EXPECT_EQ(p.exit_code, 0);
  EXPECT_THAT(p.spawned(), IsEmpty());
}

TEST_F(Startup, ARecordingADeadRunLeftIsMovedToTheVideosFolder) {
  // A recording file sits at the temp path before start-up, where an earlier run would leave it.
  p.disk[p.temp_folder / kRecordingFileName] = {5};
  testing::internal::CaptureStderr();
  ASSERT_EQ(start(), 0);
  // The file is moved after run has returned, so the test polls for up to about two seconds for it
  // to go.
  for (int i = 0; i < 400 && p.disk.contains(p.temp_folder / kRecordingFileName); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::string said = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(p.disk.contains(p.temp_folder / kRecordingFileName));
  EXPECT_THAT(said, StartsWith("[recording] a recording left by an earlier run was moved to /home/user/Videos/"));
}

}  // namespace
}  // namespace vellumin
