/*
 * Drives `invoke_handler`, which looks up a page command by exact name, extracts its arguments
 * with fixed error texts, and then runs the body against the `TestPlatform`. Errors come back as
 * `Result` text; successes come back as JSON. Recording commands spawn scripted sidecar processes
 * whose output events the test pushes by hand. A stop is answered later from a worker thread
 * through the request's reply callback, while other commands keep being served.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "hotkeys/hotkeys.hpp"
#include "lib/dispatcher.hpp"
#include "recording/rec_state.hpp"
#include "test_platform.hpp"

namespace vellumin {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

// The temporary file path that a stopped recording is answered with and that `save_recording`
// copies from.
constexpr const char* kTempRecording = "/tmp/vellumin-test/vellumin-recording.mp4";

class Dispatcher : public ::testing::Test {
 protected:
  // Creates the app first so its windows exist. The recorder window is given a monitor because
  // starting a recording is run from it; `AudioDeviceIsOptional` sets the same monitor on each
  // fresh platform it builds.
  void SetUp() override {
    p.app();
    // The recorder window lies on one 1920 x 1080 monitor.
    p.window("recorder")->current_monitor = Monitor{"DP-1", 0, 0, 1920, 1080, 0, 0, 1920, 1040, 1.0};
  }

  // Runs a command as the page would send it, with an empty object when no arguments are given.
  Result<Json> call(std::string command, Json args = Json::object()) {
    return p.call(invoke_handler, std::move(command), std::move(args));
  }
  // The answer as the page receives it: JSON text, or "error: TEXT".
  std::string answer(std::string command, Json args = Json::object()) {
    auto result = call(std::move(command), std::move(args));
    return result ? result->dump() : "error: " + result.error();
  }
  // Returns the argument list of the i-th spawned process, or an empty list when fewer were
  // spawned, so a bad index fails an expectation instead of crashing.
  std::vector<std::string> spawned_args(size_t i = 0) {
    auto all = p.spawned();
    return i < all.size() ? all[i]->command.arguments : std::vector<std::string>{};
  }
  // Normalised region 0,0 to 0.5,0.5 at 30 frames per second; every recording test starts with
  // these.
  static Json recording_args() { return Json{{"nx", 0}, {"ny", 0}, {"nw", 0.5}, {"nh", 0.5}, {"fps", 30}}; }

  TestPlatform p;
};

TEST_F(Dispatcher, KnowsItsCommandNames) {
  // Every spawned process ends by itself, so commands that run a sidecar finish instead of
  // waiting.
  p.process_script = [](const SidecarCommand&) {
    MemoryPlatform::ProcessScript script;
    script.ends_by_itself = true;
    return script;
  };
  for (const char* name :
       {"capture_fullscreen", "save_png", "save_base64", "copy_image", "start_capture",
        "cancel_capture", "set_shortcuts", "overlay_ready", "show_recorder", "move_recorder",
        "arm_recording_keys", "disarm_recording_keys", "start_video_recording",
        "stop_video_recording", "discard_video_recording", "save_recording", "recording_status", "list_audio_devices",
        "list_monitors", "list_windows", "set_window_shape", "reveal_window", "suspend_shortcuts",
        "resume_shortcuts", "hotkey_status"}) {
    // Errors are allowed here, since most commands lack their arguments; only "Command ... not
    // found" would mean the name was not known.
    auto result = call(name);
    if (!result) {
      EXPECT_THAT(result.error(), Not(StartsWith("Command "))) << name;
    }
  }
}

TEST_F(Dispatcher, OtherNamesAreLeftToThePlatformAndRunNothing) {
  // The near-misses cover case, surrounding spaces, a letter missing or doubled, a dash, a
  // plugin-style name, an empty name and "save_png" with a trailing NUL byte (a 9-byte string).
  // Each gets the not-found text, and no platform call is made for any of them.
  for (std::string name : std::initializer_list<std::string>{"Capture_fullscreen", "LIST_MONITORS", "list_monitors ", " list_monitors",
                           "list_monitor", "list_monitorss", "list-monitors", "", "save_pn",
                           "plugin:window|show", "discard_video_recording_", std::string("save_png\0", 9)}) {
    auto result = call(name);
    ASSERT_FALSE(result) << name;
    EXPECT_EQ(result.error(), "Command " + name + " not found");
  }
  EXPECT_THAT(p.calls(), IsEmpty());
}

TEST_F(Dispatcher, ListMonitorsAnswersRecordsInOrderAndIgnoresArguments) {
  // Fields left out take their defaults (0 and false), which the answer spells out in full.
  p.screen_monitors = {{.name = std::string("DP-1"), .x = -1920, .width = 1920u, .height = 1080u},
                       {.name = std::string("HDMI-1"), .width = 2560u, .height = 1440u, .is_primary = true}};
  // The extra arguments are ignored, and the records keep the platform's order.
  EXPECT_EQ(answer("list_monitors", Json{{"x", 5}, {"all", Json::array({1})}}),
            R"([{"name":"DP-1","x":-1920,"y":0,"width":1920,"height":1080,"is_primary":false},)"
            R"({"name":"HDMI-1","x":0,"y":0,"width":2560,"height":1440,"is_primary":true}])");
  // A platform error is passed to the page as its text.
  p.screen_monitors_error = "cannot query XRandR";
  EXPECT_EQ(answer("list_monitors"), "error: cannot query XRandR");
}

TEST_F(Dispatcher, ListWindowsAnswersRecords) {
  p.screen_windows = {{.handle = 0x100000042, .title = std::string("Notes"), .app_name = std::string("gedit"),
                       .x = 10, .y = -5, .width = 800u, .height = 600u}};
  // The id is the low 32 bits of the handle 0x100000042, that is 0x42 = 66, not the whole handle.
  EXPECT_EQ(answer("list_windows"),
            R"([{"id":66,"title":"Notes","app_name":"gedit","x":10,"y":-5,"width":800,"height":600}])");
  p.screen_windows.clear();
  EXPECT_EQ(answer("list_windows"), "[]");
}

TEST_F(Dispatcher, CaptureFullscreenAnswersTheRecordThenCopyImageTakesIt) {
  // A primary 4 x 2 monitor, so the size in the answer can be checked.
  p.screen_monitors = {{.width = 4u, .height = 2u, .is_primary = true}};
  auto capture = call("capture_fullscreen");
  ASSERT_TRUE(capture) << capture.error();
  std::string text = capture->dump();
  EXPECT_THAT(text, StartsWith(R"({"data_url":"data:image/png;base64,)"));
  EXPECT_TRUE(text.ends_with(R"(","width":4,"height":2})")) << text;

  // `copy_image` takes the data URL from the capture and puts a decoded image of the same width on
  // the clipboard; a string without a comma is refused.
  EXPECT_EQ(answer("copy_image", Json{{"dataUrl", (*capture)["data_url"]}}), "null");
  ASSERT_TRUE(p.clipboard_image);
  EXPECT_EQ(p.clipboard_image->width, 4u);
  EXPECT_EQ(answer("copy_image", Json{{"dataUrl", "no comma"}}), "error: malformed data url");
}

TEST_F(Dispatcher, SaveCommandsAnswerThePath) {
  // The text after the data URL's comma is base64-decoded before writing: "AAEC" gives 0,1,2 and
  // "AwQ=" gives 3,4. An empty data URL has no comma and is refused.
  EXPECT_EQ(answer("save_png", Json{{"path", "/tmp/a.png"}, {"dataUrl", "data:image/png;base64,AAEC"}}),
            R"("/tmp/a.png")");
  EXPECT_EQ(p.disk.at("/tmp/a.png"), (std::vector<uint8_t>{0, 1, 2}));
  EXPECT_EQ(answer("save_base64", Json{{"path", "/tmp/b.bin"}, {"b64", "AwQ="}}), R"("/tmp/b.bin")");
  EXPECT_EQ(p.disk.at("/tmp/b.bin"), (std::vector<uint8_t>{3, 4}));
  EXPECT_EQ(answer("save_png", Json{{"path", "/tmp/c.png"}, {"dataUrl", ""}}), "error: malformed data url");
}

TEST_F(Dispatcher, OverlayCommands) {
  // Before `overlay_ready` the mode is held and nothing is sent. Ready delivers the held "scroll",
  // and a later empty mode is sent as it is.
  EXPECT_EQ(answer("start_capture", Json{{"mode", "scroll"}}), "null");
  EXPECT_THAT(p.emitted, IsEmpty());
  EXPECT_EQ(answer("overlay_ready"), "null");
  EXPECT_EQ(answer("start_capture", Json{{"mode", ""}}), "null");
  ASSERT_EQ(p.emitted.size(), 2u);
  EXPECT_EQ(p.emitted[0].payload, "scroll");
  EXPECT_EQ(p.emitted[1].payload, "");

  // Cancel hides the overlay, a failed hide passes its text on, and `start_capture` without an
  // overlay window is refused.
  EXPECT_EQ(answer("cancel_capture"), "null");
  EXPECT_FALSE(p.window("overlay")->visible);
  p.fail("windows.hide", "window is gone");
  EXPECT_EQ(answer("cancel_capture"), "error: window is gone");
  p.destroy_window("overlay");
  EXPECT_EQ(answer("start_capture", Json{{"mode", "region"}}), "error: overlay window missing");
}

// The shape applies to the window that sent the command, here "recorder" at scale 2. For
// [10.25,0,100,20.5]: left 20.5 floors to 20, right 220.5 ceils to 221, so the width is 201, and
// the height is 20.5*2 = 41. [0,0,0,5] has zero width and is dropped, and [-3,-2,1.5,1] becomes
// -6,-4,3,2.
TEST_F(Dispatcher, SetWindowShapeShapesTheCallersWindowInWholePhysicalPixels) {
  p.window("recorder")->scale_factor = 2.0;
  auto shape = [&](Json rects) { return p.call(invoke_handler, "set_window_shape", Json{{"rects", rects}}, "recorder"); };
  // Fractional edges grow outward; empty rectangles are dropped.
  ASSERT_TRUE(shape(Json::parse("[[10.25,0,100,20.5],[0,0,0,5],[-3,-2,1.5,1]]")));
  EXPECT_EQ(p.window("recorder")->shape,
            (std::optional<std::vector<PixelRect>>{{{20, 0, 201, 41}, {-6, -4, 3, 2}}}));
  // An empty list sets an empty shape, while null removes the shape entirely; the overlay, which
  // was never shaped, stays unset.
  ASSERT_TRUE(shape(Json::array()));
  EXPECT_EQ(p.window("recorder")->shape, (std::optional<std::vector<PixelRect>>{std::vector<PixelRect>{}}));
  ASSERT_TRUE(shape(nullptr));
  EXPECT_EQ(p.window("recorder")->shape, std::nullopt);
  EXPECT_EQ(p.window("overlay")->shape, std::nullopt);

  // Coordinates 0 through 256 give 257 rectangles, one over the limit.
  Json many = Json::array();
  for (int i = 0; i <= 256; ++i) many.push_back(Json::array({i, 0, 1, 1}));
  auto refused = shape(many);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "a window shape holds at most 256 rectangles");
  // The failure is checked with null, so even clearing a shape passes the platform's error on.
  p.fail("windows.set_shape", "the window is gone");
  auto failed = shape(nullptr);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "the window is gone");
}

// The hold placed by `hold_page` is released only for the calling window's label.
TEST_F(Dispatcher, RevealWindowEndsTheHoldOfTheCallersWindowOnly) {
  ASSERT_TRUE(p.windows().hold_page("overlay"));
  ASSERT_TRUE(p.windows().hold_page("recorder"));
  ASSERT_TRUE(p.call(invoke_handler, "reveal_window", Json::object(), "overlay"));
  EXPECT_FALSE(p.window("overlay")->page_held);
  EXPECT_TRUE(p.window("recorder")->page_held);
}

TEST_F(Dispatcher, RevealWindowPassesThePagesMarkOnAndRefusesOneThatIsNoU16) {
  // A u16 mark is passed on to the platform and appears in the call, while null leaves it out.
  for (Json args : {Json{{"mark", 7}}, Json{{"mark", nullptr}}}) {
    ASSERT_TRUE(p.windows().hold_page("overlay"));
    p.clear_calls();
    ASSERT_TRUE(p.call(invoke_handler, "reveal_window", args, "overlay")) << args.dump();
    EXPECT_EQ(p.calls_matching("windows.reveal_page"),
              std::vector<std::string>{args["mark"].is_null() ? "windows.reveal_page overlay"
                                                               : "windows.reveal_page overlay mark 7"});
  }
  // Refused: a negative value, a string, a fraction and 65536, one past the u16 maximum.
  for (Json mark : {Json(-1), Json("7"), Json(1.5), Json(65536)}) {
    auto refused = p.call(invoke_handler, "reveal_window", Json{{"mark", mark}}, "overlay");
    ASSERT_FALSE(refused) << mark.dump();
    EXPECT_NE(refused.error().find("invalid args `mark`"), std::string::npos) << refused.error();
  }
}

// Suspension is tracked per window label. The platform is suspended once, when the first label
// asks, and resumed once, when the last one leaves. A label that asks twice needs only one resume,
// and a label that never asked changes nothing. While suspended, a press reaches no hotkey.
TEST_F(Dispatcher, ShortcutsAreSuspendedWhileAnyWindowsKeyFieldWaits) {
  ASSERT_TRUE(set_shortcuts(p.app(), default_hotkeys()));
  auto field = [&](const char* command, const char* label) { return p.call(invoke_handler, command, {}, label); };
  ASSERT_TRUE(field("suspend_shortcuts", "settings"));
  EXPECT_FALSE(p.press("CmdOrCtrl+Shift+F")) << "the field takes the combination, not the hotkey";
  ASSERT_TRUE(field("suspend_shortcuts", "recorder"));
  ASSERT_TRUE(field("suspend_shortcuts", "settings"));  // a second focus of the same field
  ASSERT_TRUE(field("resume_shortcuts", "settings"));
  EXPECT_TRUE(p.shortcuts_suspended) << "the recorder's field still waits";
  ASSERT_TRUE(field("resume_shortcuts", "main"));  // never suspended: nothing changes
  EXPECT_TRUE(p.shortcuts_suspended);
  ASSERT_TRUE(field("resume_shortcuts", "recorder"));
  EXPECT_FALSE(p.shortcuts_suspended);
  // The hotkeys come back as they were; a second resume changes nothing.
  EXPECT_EQ(p.registered.size(), 4u);
  ASSERT_TRUE(field("resume_shortcuts", "recorder"));
  EXPECT_THAT(p.calls_matching("shortcuts.suspend"), ElementsAre("shortcuts.suspend"));
  EXPECT_THAT(p.calls_matching("shortcuts.resume"), ElementsAre("shortcuts.resume"));
  EXPECT_TRUE(p.press("CmdOrCtrl+Shift+F"));
}

TEST_F(Dispatcher, SetShortcutsTakesABindingList) {
  // Bindings arrive as [id, accelerator] pairs. A refused list keeps F9, and an empty list clears
  // all shortcuts.
  EXPECT_EQ(answer("set_shortcuts", Json::parse(R"({"bindings":[["region","F9"],["timed","Alt+F10"]]})")), "null");
  EXPECT_TRUE(p.is_registered("F9"));
  EXPECT_TRUE(p.is_registered("Alt+F10"));
  EXPECT_EQ(answer("set_shortcuts", Json::parse(R"({"bindings":[["region","CmdOrCtrl+Shift"]]})")),
            R"(error: invalid accelerator "CmdOrCtrl+Shift": InvalidFormat("CmdOrCtrl+Shift"))");
  EXPECT_TRUE(p.is_registered("F9"));
  EXPECT_EQ(answer("set_shortcuts", Json{{"bindings", Json::array()}}), "null");
  EXPECT_THAT(p.registered, IsEmpty());
}

TEST_F(Dispatcher, RecorderWindowAndKeyCommands) {
  // Showing the recorder is done by sending "recorder:show".
  EXPECT_EQ(answer("show_recorder"), "null");
  ASSERT_EQ(p.emitted.size(), 1u);
  EXPECT_EQ(p.emitted[0].event, "recorder:show");

  p.clear_calls();
  // The extremes i32 minimum and u32 maximum pass and reach the platform unchanged.
  EXPECT_EQ(answer("move_recorder", Json{{"x", -2147483648LL}, {"y", 0}, {"width", 4294967295LL}, {"height", 1}}),
            "null");
  EXPECT_THAT(p.calls_matching("windows.set_"),
              ElementsAre("windows.set_position recorder -2147483648 0",
                          "windows.set_size recorder 4294967295 1"));

  // An empty discard key is skipped, so only two keys are held. Disarming, with no settings file
  // here, leaves the four default hotkeys registered.
  EXPECT_EQ(answer("arm_recording_keys", Json{{"pause", "F8"}, {"stop", "F9"}, {"discard", ""}}), "null");
  EXPECT_EQ(p.registered.size(), 2u);
  EXPECT_EQ(answer("disarm_recording_keys"), "null");
  EXPECT_EQ(p.registered.size(), 4u);
  EXPECT_TRUE(p.is_registered("CmdOrCtrl+Shift+S"));
}

TEST_F(Dispatcher, AudioDeviceIsOptional) {
  // One case for each form the audio device can take; a key that is absent is told apart from
  // null.
  struct Case {
    const char* name;
    std::optional<Json> device;  // none: key absent
    bool with_audio;
  };
  const Case cases[] = {{"absent", std::nullopt, false},
                        {"null", Json(nullptr), false},
                        {"empty", Json(""), false},
                        {"named", Json("Microphone (USB)"), true}};
  for (const auto& c : cases) {
    // A fresh platform for each case, so exactly one process is spawned per case and no recording
    // is already running.
    TestPlatform platform;
    platform.app();
    platform.window("recorder")->current_monitor = Monitor{"DP-1", 0, 0, 1920, 1080, 0, 0, 1920, 1040, 1.0};
    Json args = recording_args();
    if (c.device) args["audioDevice"] = *c.device;
    auto result = platform.call(invoke_handler, "start_video_recording", args);
    ASSERT_TRUE(result) << c.name << ": " << result.error();
    EXPECT_EQ(*result, Json(nullptr));
    ASSERT_EQ(platform.spawned().size(), 1u) << c.name;
    auto argv = platform.spawned()[0]->command.arguments;
    EXPECT_THAT(argv, Contains("30")) << c.name;
    // A named device is passed as "audio=NAME". Absent, null and empty all mean no audio input at
    // all.
    if (c.with_audio) EXPECT_THAT(argv, Contains("audio=Microphone (USB)")) << c.name;
    else EXPECT_THAT(argv, Not(Contains("dshow"))) << c.name;
  }
}

TEST_F(Dispatcher, RecordingCommands) {
  // Stop without a session and a second start are both refused. Stop answers the temporary file's
  // path as a JSON string.
  EXPECT_EQ(answer("stop_video_recording"), R"(error: not recording)");
  ASSERT_EQ(answer("start_video_recording", recording_args()), "null");
  EXPECT_EQ(answer("start_video_recording", recording_args()), "error: already recording");
  EXPECT_EQ(answer("stop_video_recording"), std::string("\"") + kTempRecording + "\"");

  p.disk[kTempRecording] = {1, 2, 3};
  EXPECT_EQ(answer("save_recording", Json{{"temp", kTempRecording}, {"dest", "/tmp/clip.mp4"}}), "null");
  EXPECT_EQ(p.disk.at("/tmp/clip.mp4"), (std::vector<uint8_t>{1, 2, 3}));
  // The copy's OS error text is given to the page as it is.
  EXPECT_EQ(answer("save_recording", Json{{"temp", "/tmp/missing.mp4"}, {"dest", "/tmp/clip.mp4"}}),
            "error: " + os_error_text(ENOENT));

  // Discard kills the running encoder and clears the session, so a new start is possible.
  ASSERT_EQ(answer("start_video_recording", recording_args()), "null");
  EXPECT_EQ(answer("discard_video_recording"), "null");
  EXPECT_TRUE(p.spawned().back()->killed);
  EXPECT_FALSE(p.app().state<RecState>().session.has_value());
}

TEST_F(Dispatcher, ListAudioDevicesAnswersTheNamesFromATask) {
  // The device names are the quoted text on stderr lines that end in "(audio)", kept in order. A
  // process exit code of 1 does not make the command fail.
  p.process_script = [](const SidecarCommand&) {
    MemoryPlatform::ProcessScript script;
    // Lines as a process's output arrives: each with its own end.
    script.on_start = {{ProcessEvent::Kind::Stderr, "[dshow @ 0000] \"Microphone (USB)\" (audio)\n"},
                       {ProcessEvent::Kind::Stderr, "[dshow @ 0000] \"Line In\" (audio)\n"}};
    script.ends_by_itself = true;
    script.exit_code = 1;
    return script;
  };
  EXPECT_EQ(answer("list_audio_devices"), R"json(["Microphone (USB)","Line In"])json");
}

// An answer given through the request's reply, with the thread it came from.
struct Answer {
  std::promise<Result<Json>> value;
  std::thread::id thread;
};

// Builds a request from the recorder window whose reply records the replying thread and fulfils
// the promise, so the test can wait on the answer with a timeout.
Request request_for(std::string command, const std::shared_ptr<Answer>& answer) {
  Request request;
  request.command = std::move(command);
  request.window_label = "recorder";
  request.reply = [answer](Result<Json> value) {
    answer->thread = std::this_thread::get_id();
    answer->value.set_value(std::move(value));
  };
  return request;
}

TEST_F(Dispatcher, StopReturnsAtOnceAndAnswersFromAWorkerWhenTheEncoderEnds) {
  // The ffprobe run ends by itself with a duration. The encoder reports progress but keeps running
  // after it is told to quit, until the test ends it.
  p.process_script = [](const SidecarCommand& command) {
    MemoryPlatform::ProcessScript script;
    if (command.program.filename() == "ffprobe") {
      script.on_start = {{ProcessEvent::Kind::Stdout, "codec_type=video\nduration=3.0\n"}};
      script.ends_by_itself = true;
    }
    script.on_start.push_back({ProcessEvent::Kind::Stdout, "out_time_us=33333\n"});
    script.finish_on_quit = false;  // the encoder takes its time to finish
    return script;
  };
  ASSERT_EQ(answer("start_video_recording", recording_args()), "null");

  auto pending = std::make_shared<Answer>();
  auto future = pending->value.get_future();
  Request request = request_for("stop_video_recording", pending);
  // The handler returns at once; the answer has not come 50 ms later because the encoder is still
  // running.
  EXPECT_TRUE(invoke_handler(p.app(), request));
  EXPECT_EQ(future.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);

  // Other commands are answered while the stop waits.
  EXPECT_EQ(answer("cancel_capture"), "null");

  // Ending the encoder's event stream, with a final progress line and a zero exit, lets the
  // waiting worker answer with the temporary path. It answers from a thread other than the test's,
  // and the encoder was sent "q" on stdin.
  auto encoder = p.spawned().at(0);
  encoder->events->push({ProcessEvent::Kind::Stderr, "frame=  90 fps= 30"});
  encoder->events->push({ProcessEvent::Kind::Terminated, {}, 0});
  encoder->events->finish();
  ASSERT_EQ(future.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  auto result = future.get();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, Json(kTempRecording));
  EXPECT_NE(pending->thread, std::this_thread::get_id());
  EXPECT_EQ(encoder->stdin_bytes, "q");
}

struct Refusal {
  const char* command;
  const char* args;  // JSON text
  const char* error;
};

void PrintTo(const Refusal& c, std::ostream* os) { *os << c.command << " " << c.args; }

class ArgumentRefusals : public Dispatcher, public ::testing::WithParamInterface<Refusal> {};

// A refusal happens during argument extraction: no platform call, no process and no shortcut
// change. F1 is registered beforehand so that a refused `set_shortcuts` can be seen to keep it.
TEST_P(ArgumentRefusals, AreAnsweredAndTheBodyDoesNotRun) {
  const auto& c = GetParam();
  // A shortcut registered before: a refused set_shortcuts must not remove it.
  ASSERT_TRUE(p.shortcuts().on_shortcut(parse_accelerator("F1").value(), [](const Shortcut&, KeyState) {}));
  p.clear_calls();
  auto result = call(c.command, Json::parse(c.args));
  ASSERT_FALSE(result) << c.command << " " << c.args;
  EXPECT_EQ(result.error(), c.error);
  EXPECT_THAT(p.calls(), IsEmpty()) << c.command << " " << c.args;
  EXPECT_THAT(p.spawned(), IsEmpty());
  EXPECT_EQ(p.registered.size(), 1u);
}

// Error texts name the argument, then the cause: a missing key, the wrong JSON type, or a value
// out of range. A whole-number float such as 3e1 or 30.0 is still a float where an integer is
// wanted, reported as `30.0`. Arguments are checked in the command's own order, so a missing x is
// reported before a bad width.
INSTANTIATE_TEST_SUITE_P(
    Arguments, ArgumentRefusals,
    ::testing::Values(
        Refusal{"save_png", R"({"path":"/tmp/a.png"})",
                "invalid args `dataUrl` for command `save_png`: command save_png missing required key dataUrl"},
        Refusal{"save_png", R"({"dataUrl":"data:,"})",
                "invalid args `path` for command `save_png`: command save_png missing required key path"},
        Refusal{"save_png", R"({"path":5,"dataUrl":"data:,"})",
                "invalid args `path` for command `save_png`: invalid type: integer `5`, expected a string"},
        Refusal{"copy_image", R"({"dataUrl":null})",
                "invalid args `dataUrl` for command `copy_image`: invalid type: null, expected a string"},
        Refusal{"start_capture", R"({"mode":true})",
                "invalid args `mode` for command `start_capture`: invalid type: boolean `true`, expected a string"},
        Refusal{"save_base64", R"({"path":"/tmp/a","b64":["AAEC"]})",
                "invalid args `b64` for command `save_base64`: invalid type: sequence, expected a string"},
        Refusal{"save_recording", R"({"temp":"/tmp/a.mp4","dest":{}})",
                "invalid args `dest` for command `save_recording`: invalid type: map, expected a string"},
        // A NUL would cut the path short: "nul" written, "nul\0tail" answered.
        Refusal{"save_png", R"({"path":"/tmp/nul\u0000tail","dataUrl":"data:,"})",
                "invalid args `path` for command `save_png`: invalid value: string \"/tmp/nul\\u0000tail\", "
                "expected a path without a NUL character"},
        Refusal{"save_base64", R"({"path":"/tmp/nul\u0000","b64":""})",
                "invalid args `path` for command `save_base64`: invalid value: string \"/tmp/nul\\u0000\", "
                "expected a path without a NUL character"},
        Refusal{"save_recording", R"({"temp":"/tmp/a.mp4","dest":"/tmp/b\u0000.mp4"})",
                "invalid args `dest` for command `save_recording`: invalid value: string \"/tmp/b\\u0000.mp4\", "
                "expected a path without a NUL character"},
        Refusal{"arm_recording_keys", R"({"pause":"F8","stop":"F9"})",
                "invalid args `discard` for command `arm_recording_keys`: command arm_recording_keys missing "
                "required key discard"},
        // Integers: no fraction, no exponent, in range.
        Refusal{"move_recorder", R"({"x":12.5,"y":0,"width":1,"height":1})",
                "invalid args `x` for command `move_recorder`: invalid type: floating point `12.5`, expected i32"},
        Refusal{"move_recorder", R"({"x":0,"y":0,"width":-1,"height":1})",
                "invalid args `width` for command `move_recorder`: invalid value: integer `-1`, expected u32"},
        Refusal{"move_recorder", R"({"x":0,"y":0,"width":4294967296,"height":1})",
                "invalid args `width` for command `move_recorder`: invalid value: integer `4294967296`, expected u32"},
        Refusal{"move_recorder", R"({"x":2147483648,"y":0,"width":1,"height":1})",
                "invalid args `x` for command `move_recorder`: invalid value: integer `2147483648`, expected i32"},
        Refusal{"move_recorder", R"({"x":0,"y":-2147483649,"width":1,"height":1})",
                "invalid args `y` for command `move_recorder`: invalid value: integer `-2147483649`, expected i32"},
        Refusal{"move_recorder", R"({"x":0,"y":0,"width":30.0,"height":1})",
                "invalid args `width` for command `move_recorder`: invalid type: floating point `30.0`, expected u32"},
        Refusal{"move_recorder", R"({"x":0,"y":0,"width":1,"height":"1"})",
                "invalid args `height` for command `move_recorder`: invalid type: string \"1\", expected u32"},
        // Extraction stops at the first argument in table order.
        Refusal{"move_recorder", R"({"width":-1,"height":0.5})",
                "invalid args `x` for command `move_recorder`: command move_recorder missing required key x"},
        Refusal{"start_video_recording", R"({"nx":0,"ny":0,"nw":1,"nh":1,"fps":29.97})",
                "invalid args `fps` for command `start_video_recording`: invalid type: floating point `29.97`, "
                "expected u32"},
        Refusal{"start_video_recording", R"({"nx":0,"ny":0,"nw":1,"nh":1,"fps":3e1})",
                "invalid args `fps` for command `start_video_recording`: invalid type: floating point `30.0`, "
                "expected u32"},
        Refusal{"start_video_recording", R"({"nx":"0","ny":0,"nw":1,"nh":1,"fps":30})",
                "invalid args `nx` for command `start_video_recording`: invalid type: string \"0\", expected f64"},
        Refusal{"start_video_recording", R"({"nx":0,"ny":0,"nw":1,"nh":null,"fps":30})",
                "invalid args `nh` for command `start_video_recording`: invalid type: null, expected f64"},
        Refusal{"start_video_recording", R"({"nx":0,"ny":0,"nw":1,"nh":1,"fps":30,"audioDevice":5})",
                "invalid args `audioDevice` for command `start_video_recording`: invalid type: integer `5`, "
                "expected a string or null"},
        // Binding lists: an array of [id, accelerator] pairs.
        Refusal{"set_shortcuts", R"({})",
                "invalid args `bindings` for command `set_shortcuts`: command set_shortcuts missing required key "
                "bindings"},
        Refusal{"set_shortcuts", R"({"bindings":{"region":"F9"}})",
                "invalid args `bindings` for command `set_shortcuts`: invalid type: map, expected a sequence"},
        Refusal{"set_shortcuts", R"({"bindings":[["region","F9","x"]]})",
                "invalid args `bindings` for command `set_shortcuts`: invalid length 3, expected a tuple of size 2"},
        Refusal{"set_shortcuts", R"({"bindings":[["region","F9"],["timed"]]})",
                "invalid args `bindings` for command `set_shortcuts`: invalid length 1, expected a tuple of size 2"},
        Refusal{"set_shortcuts", R"({"bindings":["region"]})",
                "invalid args `bindings` for command `set_shortcuts`: invalid type: string \"region\", expected a "
                "tuple of size 2"},
        Refusal{"set_shortcuts", R"({"bindings":[["region",9]]})",
                "invalid args `bindings` for command `set_shortcuts`: invalid type: integer `9`, expected a "
                "string"},
        // Shapes: null, or a list of [x, y, width, height].
        Refusal{"set_window_shape", R"({})",
                "invalid args `rects` for command `set_window_shape`: command set_window_shape missing required key "
                "rects"},
        Refusal{"set_window_shape", R"({"rects":{"x":0}})",
                "invalid args `rects` for command `set_window_shape`: invalid type: map, expected a sequence or null"},
        Refusal{"set_window_shape", R"({"rects":[[0,0,10]]})",
                "invalid args `rects` for command `set_window_shape`: invalid length 3, expected a rectangle [x, y, "
                "width, height]"},
        Refusal{"set_window_shape", R"({"rects":[[0,0,"10",5]]})",
                "invalid args `rects` for command `set_window_shape`: invalid type: string \"10\", expected f64"},
        Refusal{"set_window_shape", R"({"rects":[[0,0,-1,5]]})",
                "invalid args `rects` for command `set_window_shape`: invalid value: sequence, expected a width and "
                "a height of at least 0"}));

}  // namespace
}  // namespace vellumin
