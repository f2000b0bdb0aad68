/*
 * Tests the recording commands (start, stop, discard, save, status, and the recovery run at quit
 * and at start-up) against TestPlatform. TestPlatform logs each platform call, scripts the encoder
 * and prober processes, and keeps files in an in-memory disk map. The RecordingCommands fixture
 * sets two monitors and places the recorder window on the first. Synchronous commands are called
 * directly; coroutine commands go through spawn(), which runs them on the platform's task runtime
 * and returns a future. Tests check the spawned process records (arguments, stdin bytes, killed,
 * handle released), RecState's session and temp_path, and the payloads sent to the recorder page.
 * They poll with eventually() because the encoder's watcher runs on other threads.
 */
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "recording/audio_devices.hpp"
#include "recording/recording.hpp"
#include "recording/recording_keys.hpp"
#include "test_platform.hpp"

namespace vellumin {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using namespace std::chrono_literals;

// The file every recording here is written to: the platform's default temp folder joined with the
// fixed name, as the non-UTF-8 test shows when it swaps the folder.
const std::filesystem::path kTempFile = "/tmp/vellumin-test/vellumin-recording.mp4";

// Only position and size matter to the commands; every monitor shares the name "M".
Monitor monitor(int32_t x, int32_t y, uint32_t w, uint32_t h) {
  Monitor m;
  m.name = "M";
  m.x = x;
  m.y = y;
  m.width = w;
  m.height = h;
  return m;
}

ProcessEvent stderr_line(std::string text) { return {ProcessEvent::Kind::Stderr, std::move(text), 0}; }

class RecordingCommands : public ::testing::Test {
 protected:
  // Monitor 0 sits at the origin; monitor 1 lies left of it, at x = -2560. The recorder starts on
  // monitor 0, which is also primary. StartFailuresLeaveTheStateAsItWas calls SetUp again to undo
  // its arrangements.
  void SetUp() override {
    p.monitors = {monitor(0, 0, 1920, 1080), monitor(-2560, 0, 2560, 1440)};
    p.primary_monitor_index = 0;
    p.window("recorder")->current_monitor = p.monitors[0];
  }

  // The four numbers are fractions of the recorder's monitor, at 30 frames per second. For
  // example, 0.25, 0.25, 0.5, 0.5 on the 1920x1080 monitor gives offset 480,270 and size 960x540.
  Status start(double nx = 0.25, double ny = 0.25, double nw = 0.5, double nh = 0.5,
               std::optional<std::string> device = std::nullopt) {
    return start_video_recording(app, state, nx, ny, nw, nh, 30, std::move(device));
  }

  // Runs a task on the platform's task runtime, as the dispatcher does, and
  // hands back its answer.
  template <class T>
  std::future<T> spawn(std::function<asio::awaitable<T>()> task) {
    // Shared for the same reason as in the device tests: the coroutine may still finish after the
    // caller has stopped waiting.
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    // make and done are parameters, so they live in the coroutine frame rather than in a lambda
    // object that dies when spawn returns.
    p.tasks().spawn([](auto make, auto done) -> asio::awaitable<void> {
      done->set_value(co_await make());
    }(std::move(task), promise));
    return future;
  }
  std::future<Result<std::string>> spawn_stop() {
    return spawn<Result<std::string>>([this] { return stop_video_recording(app, state); });
  }
  // Waits at most five seconds, then reports "no answer" instead of blocking the test.
  Result<std::string> stop() {
    auto future = spawn_stop();
    if (future.wait_for(5s) != std::future_status::ready) return fail("no answer");
    return future.get();
  }
  // Wraps a void task so spawn has a value to deliver. The ten-second bound leaves room for waits
  // inside recovery.
  void run(std::function<asio::awaitable<void>()> task) {
    auto done = spawn<bool>([task]() -> asio::awaitable<bool> {
      co_await task();
      co_return true;
    });
    ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
  }

  // The encoder runs, not the prober beside it.
  std::vector<std::shared_ptr<MemoryPlatform::ProcessRecord>> encoders() {
    std::vector<std::shared_ptr<MemoryPlatform::ProcessRecord>> out;
    for (auto& record : p.spawned())
      if (record->command.program.filename() == "ffmpeg") out.push_back(record);
    return out;
  }
  // Needs at least one encoder spawned; back() on an empty vector is undefined.
  std::shared_ptr<MemoryPlatform::ProcessRecord> last_process() { return encoders().back(); }

  // Polls every 5 ms. Returns false only once the limit has passed with done still false.
  bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 3000ms) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }
  // The watcher writes stdin_bytes on another thread, so the copy is taken under the platform's
  // lock.
  std::string stdin_of(const std::shared_ptr<MemoryPlatform::ProcessRecord>& record) {
    std::lock_guard guard(p.lock());
    return record->stdin_bytes;
  }

  // Declared before app and state, which refer into it.
  TestPlatform p;
  App& app = p.app();
  RecState& state = app.state<RecState>();
};

// An encoder that reports no written frame until the test says so.
MemoryPlatform::ProcessScript silent_encoder(const SidecarCommand& command, bool finish_on_quit = true) {
  // For the prober: a video stream lasting 2.5 s, then the process ends. The encoder gets no
  // events until the test pushes them. With finish_on_quit false, a "q" does not end it.
  MemoryPlatform::ProcessScript s;
  if (command.program.filename() == "ffprobe") {
    s.on_start = {{ProcessEvent::Kind::Stdout, "codec_type=video\n", 0},
                  {ProcessEvent::Kind::Stdout, "duration=2.5\n", 0}};
    s.ends_by_itself = true;
  }
  s.finish_on_quit = finish_on_quit;
  return s;
}

// An out_time_us line on stdout. The stop test shows that 0 does not yet count as a written frame,
// while 66666 does.
ProcessEvent progress(int64_t micros) {
  return {ProcessEvent::Kind::Stdout, "out_time_us=" + std::to_string(micros) + "\n", 0};
}

// ---- start -----------------------------------------------------------------

TEST_F(RecordingCommands, StartSpawnsTheEncoderAndKeepsItsSession) {
  // A 2x2 RGBA image, 16 bytes, standing for the frozen screen.
  p.window("recorder")->backdrop = std::make_shared<RgbaImage>(RgbaImage{2, 2, std::vector<uint8_t>(16)});
  ASSERT_TRUE(start(0.25, 0.25, 0.5, 0.5, std::string("Microphone (USB Audio)")));
  // The window and monitor are looked up, then the temp folder, then the encoder command is built
  // and spawned. The backdrop is cleared last, after the spawn.
  EXPECT_THAT(p.calls(),
              ElementsAre("windows.get_by_label recorder", "windows.current_monitor recorder",
                          "files.temp_dir", "process.command ffmpeg",
                          ::testing::StartsWith("process.spawn /opt/vellumin/ffmpeg "),
                          "windows.set_backdrop recorder none"));
  // The frozen screen the recorder showed while the region was chosen is let go.
  EXPECT_EQ(p.window("recorder")->backdrop, nullptr);
  auto record = last_process();
  EXPECT_EQ(record->command.program, "/opt/vellumin/ffmpeg");
  // The dshow device goes in as "audio=" plus its name. The output path is the final argument.
  EXPECT_THAT(record->command.arguments,
              ElementsAre("-y", "-hide_banner", "-f", "gdigrab", "-framerate", "30", "-offset_x", "480",
                          "-offset_y", "270", "-video_size", "960x540", "-i", "desktop", "-f", "dshow",
                          "-i", "audio=Microphone (USB Audio)", "-c:v", "libx264", "-pix_fmt",
                          "yuv420p", "-preset", "veryfast", "-c:a", "aac", kTempFile.string()));
  EXPECT_TRUE(state.session.has_value());
  EXPECT_EQ(state.temp_path.copy(), kTempFile);
  // The start writes nothing to the encoder; its watcher takes its output from now on.
  EXPECT_TRUE(stdin_of(record).empty());
  EXPECT_FALSE(record->handle_released);
  // With the default script, the session comes to report frames written.
  EXPECT_TRUE(eventually([&] { return (*state.session.copy())->frames_written(); }));
}

// The screen input is display ":99", screen 0, at offset 480,270. Progress goes to pipe:1 every
// 0.25 s, and the movflags write a fragmented MP4.
TEST_F(RecordingCommands, StartWithTheLinuxProfileGrabsTheDisplayIntoAFragmentedFile) {
  p.profile = {EncoderProfile::Kind::X11grab, ":99"};
  ASSERT_TRUE(start(0.25, 0.25, 0.5, 0.5, std::string("vtest.monitor")));
  EXPECT_THAT(last_process()->command.arguments,
              ElementsAre("-y", "-hide_banner", "-loglevel", "warning", "-nostats", "-progress", "pipe:1",
                          "-stats_period", "0.25", "-f", "x11grab", "-framerate", "30", "-video_size",
                          "960x540", "-i", ":99.0+480,270", "-f", "pulse", "-i", "vtest.monitor",
                          "-c:v", "libx264", "-pix_fmt", "yuv420p", "-preset", "veryfast", "-r", "30",
                          "-c:a", "aac", "-tune", "zerolatency", "-force_key_frames", "expr:gte(t,n_forced)", "-movflags",
                          "+frag_keyframe+empty_moov+default_base_moof", "-flush_packets", "1",
                          kTempFile.string()));
}

// An empty device name adds no audio. The full list in the first start test has 27 arguments;
// dropping "-f dshow -i audio=..." (4) and "-c:a aac" (2) leaves 21.
TEST_F(RecordingCommands, StartWithoutADeviceHas21Arguments) {
  ASSERT_TRUE(start(0, 0, 1, 1, std::string("")));
  EXPECT_EQ(last_process()->command.arguments.size(), 21u);
}

// A second start is refused before any platform call. The first session and its encoder stay as
// they were.
TEST_F(RecordingCommands, StartWhileRecordingLooksAtNothingElse) {
  ASSERT_TRUE(start());
  auto session = state.session.copy();
  p.clear_calls();
  auto again = start();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "already recording");
  EXPECT_THAT(p.calls(), IsEmpty());
  EXPECT_EQ(encoders().size(), 1u);
  EXPECT_EQ(state.session.copy(), session);
  EXPECT_FALSE(last_process()->handle_released);
}

// Both cases fall back to monitor 1 (2560x1440 at x = -2560). The region gives offset_x -2560 +
// 0.25*2560 = -1920, offset_y 0.125*1440 = 180, and size 0.375*2560 by 0.5*1440 = 960x720.
TEST_F(RecordingCommands, StartFallsBackToThePrimaryMonitor) {
  p.primary_monitor_index = 1;  // the monitor left of the origin
  struct Case {
    const char* name;
    std::function<void()> arrange;
  } cases[] = {
      {"current monitor fails", [&] { p.fail("windows.current_monitor", "query failed"); }},
      {"off every monitor", [&] { p.window("recorder")->current_monitor.reset(); }},
  };
  for (auto& c : cases) {
    c.arrange();
    ASSERT_TRUE(start(0.25, 0.125, 0.375, 0.5)) << c.name;
    auto args = last_process()->command.arguments;
    // Indices 7, 9 and 11 hold the offset_x, offset_y and video_size values in the gdigrab
    // argument list.
    EXPECT_EQ(args[7], "-1920") << c.name;
    EXPECT_EQ(args[9], "180") << c.name;
    EXPECT_EQ(args[11], "960x720") << c.name;
    // Clears the session so the next case's start is not refused as "already recording".
    discard_video_recording(app, state);
  }
}

// Each case must fail with its own text and leave temp_path on the earlier file, with nothing
// spawned. In "region too small", 0.0005 of 1920 is 0.96 pixels.
TEST_F(RecordingCommands, StartFailuresLeaveTheStateAsItWas) {
  const std::filesystem::path earlier = "/tmp/vellumin-test/earlier.mp4";
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string error;
    double nw = 0.5;
  } cases[] = {
      {"no recorder window", [&] { p.destroy_window("recorder"); }, "recorder window missing"},
      {"no monitor at all",
       [&] {
         p.window("recorder")->current_monitor.reset();
         p.primary_monitor_index.reset();
       },
       "no monitor"},
      {"primary query fails too",
       [&] {
         p.fail("windows.current_monitor", "x");
         p.fail("windows.primary_monitor", "y");
       },
       "no monitor"},
      {"region too small", [] {}, "region too small", 0.0005},
      {"temporary folder unknown", [&] { p.fail("files.temp_dir", "No such file or directory (os error 2)"); },
       "No such file or directory (os error 2)"},
      {"executable folder unknown", [&] { p.executable_dir.reset(); },
       "current executable path has no parent"},
      {"encoder missing",
       [&] {
         p.process_script = [](const SidecarCommand&) {
           MemoryPlatform::ProcessScript s;
           s.spawn_error = "No such file or directory (os error 2)";
           return s;
         };
       },
       "No such file or directory (os error 2)"},
      {"the last recording unsaved", [&] { p.disk[earlier] = {1, 2}; },
       "an unsaved recording is waiting: save it or discard it first"},
  };
  // Every case starts from a fresh fixture layout and an empty disk. The earlier file is therefore
  // absent, except where a case writes it to make the "unsaved" refusal.
  for (auto& c : cases) {
    SetUp();
    p.disk.clear();
    // temp_path already names a file, so a failed start must leave this value in place.
    state.temp_path.put(earlier);
    c.arrange();
    auto started = start(0.25, 0.25, c.nw, 0.5);
    ASSERT_FALSE(started) << c.name;
    EXPECT_EQ(started.error(), c.error) << c.name;
    EXPECT_FALSE(state.session.has_value()) << c.name;
    EXPECT_EQ(state.temp_path.copy(), earlier) << c.name;
    EXPECT_THAT(p.spawned(), IsEmpty()) << c.name;
    // Undo the arrangement for the next case.
    p.add_window("recorder");
    p.heal("windows.current_monitor");
    p.heal("windows.primary_monitor");
    p.heal("files.temp_dir");
    p.executable_dir = "/opt/vellumin";
    p.process_script = nullptr;
  }
  // Once the last recording is saved or discarded (its file gone), the next one starts.
  p.disk.clear();
  // Once the earlier file is gone from disk, the path left in temp_path no longer blocks a start.
  EXPECT_TRUE(start());
}

// A temp folder holding byte 0xFF. The encoder argument, the stop's answer and the prober's
// argument all use the lossy string with a replacement character. temp_path keeps the raw bytes.
TEST_F(RecordingCommands, PathThatIsNotUtf8IsSentAndAnsweredLossily) {
  p.temp_folder = "/tmp/v\xff";
  ASSERT_TRUE(start());
  const std::string lossy = "/tmp/v\xEF\xBF\xBD/vellumin-recording.mp4";
  EXPECT_EQ(last_process()->command.arguments.back(), lossy);
  EXPECT_EQ(state.temp_path.copy(), std::filesystem::path("/tmp/v\xff/vellumin-recording.mp4"));
  auto answer = stop();
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, lossy);
  EXPECT_EQ(p.spawned().back()->command.arguments.back(), lossy) << "the prober looks at the same file";
}

// ---- stop ------------------------------------------------------------------

TEST_F(RecordingCommands, StopSendsOneQOnceTheEncoderHasWrittenFramesAndHoldsNoThreadMeanwhile) {
  // This encoder ignores "q", so the stop's wait ends only on the Terminated pushed below.
  p.process_script = [](const SidecarCommand& c) { return silent_encoder(c, /*finish_on_quit=*/false); };
  ASSERT_TRUE(start());
  auto record = last_process();
  // With no frames written, the stop waits rather than sending "q".
  auto stopping = spawn_stop();
  EXPECT_EQ(stopping.wait_for(100ms), std::future_status::timeout);
  // "q" now would leave a file without a frame; the first packet at 0 is not enough either.
  record->events->push(progress(0));
  EXPECT_EQ(stopping.wait_for(50ms), std::future_status::timeout);
  EXPECT_EQ(stdin_of(record), "");
  // The session leaves state as soon as the stop begins, before the encoder has finished.
  EXPECT_FALSE(state.session.has_value());

  // Both workers of the runtime are free: two tasks that each wait for the
  // other can meet while the stop and the watcher are suspended.
  std::mutex m;
  std::condition_variable cv;
  int arrived = 0;
  std::atomic<int> met{0};
  auto rendezvous = [&]() -> asio::awaitable<void> {
    std::unique_lock lock(m);
    ++arrived;
    cv.notify_all();
    if (cv.wait_for(lock, 2s, [&] { return arrived == 2; })) ++met;
    co_return;
  };
  p.tasks().spawn(rendezvous());
  p.tasks().spawn(rendezvous());
  EXPECT_TRUE(eventually([&] { return met.load() == 2; }));

  // The first progress above 0 counts as a written frame, and the "q" follows.
  record->events->push(progress(66666));
  EXPECT_TRUE(eventually([&] { return stdin_of(record) == "q"; }));
  {
    std::lock_guard guard(p.lock());
    EXPECT_FALSE(record->handle_released);  // standard input stays open while the encoder runs
  }
  // Lines that keep coming are taken too; the first Terminated ends the wait.
  for (int i = 0; i < 100; ++i) record->events->push(stderr_line("late\n"));
  // A hundred late stderr lines do not end the stop's wait; only the Terminated pushed next does.
  EXPECT_EQ(stopping.wait_for(50ms), std::future_status::timeout);
  record->events->push({ProcessEvent::Kind::Terminated, {}, 0});
  ASSERT_EQ(stopping.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(stopping.get().value(), kTempFile.string());
  // After the stop, the event stream is closed and the process handle is released.
  EXPECT_TRUE(record->events->closed());
  EXPECT_TRUE(record->handle_released);
  EXPECT_EQ(stdin_of(record), "q");
  // The prober is run once, on the same file, asking for the video stream's codec type and
  // duration.
  EXPECT_THAT(p.calls_matching("process.spawn /opt/vellumin/ffprobe"),
              ElementsAre("process.spawn /opt/vellumin/ffprobe \"-v\" \"error\" \"-select_streams\" \"v\" "
                          "\"-show_entries\" \"stream=codec_type,duration\" \"-of\" "
                          "\"default=noprint_wrappers=1\" \"" + kTempFile.string() + "\""));
}

// Builds a session directly, with a start time set so that kFirstFramesWait runs out 150 ms from
// now. No progress ever arrives, so the "q" must come from that bound.
TEST_F(RecordingCommands, StopOfAnEncoderThatNeverWritesAFrameSendsQAtTheBound) {
  auto process = p.processes().spawn(SidecarCommand{"/opt/vellumin/ffmpeg", {}});
  ASSERT_TRUE(process);
  auto record = p.spawned().back();
  // Started long enough ago that the bound is 150 ms away.
  auto session = std::make_shared<EncoderSession>(
      std::move(process->child), EncoderSession::Clock::now() - EncoderSession::kFirstFramesWait + 150ms);
  // Asked twice, yet the checks below expect a single "q".
  session->request_stop(p.tasks());
  session->request_stop(p.tasks());
  // At 50 ms the bound has not passed, so nothing has been written yet.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(stdin_of(record), "");
  EXPECT_TRUE(eventually([&] { return stdin_of(record) == "q"; }, 2000ms));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(stdin_of(record), "q") << "one q, however often the stop is asked";
}

// The answer is the path whatever the exit code. An encoder that has already ended gets no "q";
// one still running gets exactly one. Either way its handle is released.
TEST_F(RecordingCommands, StopAnswersThePathWhateverTheExitCode) {
  struct Case {
    const char* name;
    MemoryPlatform::ProcessScript script;
    std::string stdin_bytes;
  } cases[] = {
      // Already ended: the events still queued are read, nothing is written.
      {"ended by itself",
       {.on_start = {progress(500000), stderr_line("Could not write\n")}, .ends_by_itself = true, .exit_code = 1},
       ""},
      {"failure exit code", {.on_start = {progress(500000)}, .exit_code = 255}, "q"},
  };
  for (auto& c : cases) {
    // Captures c by reference and is replaced on each pass, so every case's spawn sees its own
    // script.
    p.process_script = [&](const SidecarCommand& command) {
      return command.program.filename() == "ffprobe" ? silent_encoder(command) : c.script;
    };
    ASSERT_TRUE(start()) << c.name;
    auto answer = stop();
    ASSERT_TRUE(answer) << c.name << ": " << answer.error();
    EXPECT_EQ(*answer, kTempFile.string()) << c.name;
    EXPECT_EQ(stdin_of(last_process()), c.stdin_bytes) << c.name;
    EXPECT_TRUE(last_process()->handle_released) << c.name;
  }
}

// When the prober reports no stream, or a stream with zero duration, the stop fails, deletes the
// file and clears temp_path. If the encoder wrote a stderr line on quitting, it follows the error
// after ": ".
TEST_F(RecordingCommands, StopOfAFileWithoutVideoIsAnErrorAndTheFileGoes) {
  struct Case {
    const char* name;
    std::string probe;
    std::vector<ProcessEvent> on_quit;
    std::string error;
  } cases[] = {
      {"no stream", "", {stderr_line("[pulse @ 0x1] Could not open the audio device\n")},
       "the recording holds no video: [pulse @ 0x1] Could not open the audio device"},
      {"a stream of no length", "codec_type=video\nduration=0.000000\n", {}, "the recording holds no video"},
      {"not a media file", "", {}, "the recording holds no video"},
  };
  for (auto& c : cases) {
    p.process_script = [&](const SidecarCommand& command) {
      MemoryPlatform::ProcessScript s;
      if (command.program.filename() == "ffprobe") {
        if (!c.probe.empty()) s.on_start = {{ProcessEvent::Kind::Stdout, c.probe, 0}};
        s.ends_by_itself = true;
      } else {
        s.on_start = {progress(33333)};
        s.on_quit = c.on_quit;
      }
      return s;
    };
    p.disk.clear();
    ASSERT_TRUE(start()) << c.name;
    // Written after the start, so its removal shows the stop itself deleted it.
    p.disk[kTempFile] = {0, 0, 0, 24};
    auto answer = stop();
    ASSERT_FALSE(answer) << c.name;
    EXPECT_EQ(answer.error(), c.error) << c.name;
    // The file is deleted and temp_path cleared in every case, whatever the error text.
    EXPECT_FALSE(p.disk.contains(kTempFile)) << c.name;
    EXPECT_FALSE(state.temp_path.has_value()) << c.name;
  }
}

// Without a prober, the stop succeeds only when the encoder reported a progress line above 0.
TEST_F(RecordingCommands, StopWithoutAProberTrustsTheEncodersProgress) {
  for (bool frames : {true, false}) {
    p.process_script = [&](const SidecarCommand& command) {
      MemoryPlatform::ProcessScript s;
      if (command.program.filename() == "ffprobe") s.spawn_error = "No such file or directory (os error 2)";
      if (frames) s.on_start = {progress(33333)};
      s.ends_by_itself = !frames;
      return s;
    };
    ASSERT_TRUE(start()) << frames;
    auto answer = stop();
    EXPECT_EQ(bool(answer), frames) << (answer ? *answer : answer.error());
  }
}

// Even when temp_path was taken away, the encoder still gets its "q" and is released before the
// stop reports "no output path".
TEST_F(RecordingCommands, StopWithoutAPathAnswersNoOutputPathAfterTheRelease) {
  ASSERT_TRUE(start());
  state.temp_path.take();
  auto answer = stop();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "no output path");
  EXPECT_TRUE(last_process()->handle_released);
  EXPECT_EQ(stdin_of(last_process()), "q");
}

// A stop without a session fails and leaves an earlier temp_path untouched.
TEST_F(RecordingCommands, StopWhenNotRecording) {
  state.temp_path.put(kTempFile);
  auto answer = stop();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "not recording");
  EXPECT_EQ(state.temp_path.copy(), kTempFile);
}

// The first stop took the session, so a second one finds nothing. The file was never written to
// the disk map, so the next start is not blocked and reuses the same path.
TEST_F(RecordingCommands, SecondStopAndANewRecording) {
  ASSERT_TRUE(start());
  ASSERT_TRUE(stop());
  auto second = stop();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "not recording");
  EXPECT_EQ(encoders().size(), 1u);

  // Saved (the file has gone): the next recording writes the same path.
  ASSERT_TRUE(start());
  EXPECT_EQ(encoders().size(), 2u);
  EXPECT_EQ(last_process()->command.arguments.back(), kTempFile.string());
  EXPECT_EQ(stop().value(), kTempFile.string());
}

// ---- the encoder's own end -------------------------------------------------

TEST_F(RecordingCommands, AnEncoderThatEndsByItselfIsToldToThePageAndStillSaves) {
  // When the encoder ends on its own, the page gets rec:failed with one error. In the table, the
  // "Error writing trailer" line is chosen over the "frame=" and blank lines, and the
  // channel-layout line gives no error. Code 137 reads as signal 9 (137 - 128), and 3 as a plain
  // exit code.
  struct Case {
    const char* name;
    std::vector<ProcessEvent> last_words;
    int32_t code;
    std::string error;
  } cases[] = {
      {"disk full",
       {stderr_line("frame=  12\r"), stderr_line("[mp4 @ 0x5] Error writing trailer: No space left on device\n"),
        stderr_line("\n")},
       1, "[mp4 @ 0x5] Error writing trailer: No space left on device"},
      {"killed", {}, 137, "the encoder was ended by signal 9"},
      {"killed while recording a microphone",
       {stderr_line("Guessed Channel Layout for Input Stream #1.0 : stereo\n")},
       137, "the encoder was ended by signal 9"},
      {"quietly", {}, 3, "the encoder ended with exit code 3"},
  };
  for (auto& c : cases) {
    p.emitted.clear();
    ASSERT_TRUE(start()) << c.name;
    auto record = last_process();
    for (auto& e : c.last_words) record->events->push(e);
    record->events->push({ProcessEvent::Kind::Terminated, {}, c.code});
    // The watcher marks the session ended on its own thread, so the test polls for it.
    EXPECT_TRUE(eventually([&] { return (*state.session.copy())->ended(); })) << c.name;
    // The page is told from the main loop, once the end has been posted there.
    EXPECT_TRUE(eventually([&] {
      p.run_main_loop();
      return !p.payloads_sent("recorder", "rec:failed").empty();
    })) << c.name;
    EXPECT_EQ(p.payloads_sent("recorder", "rec:failed"), (std::vector<Json>{Json{{"error", c.error}}})) << c.name;
    // What was written still plays: the stop answers it for saving.
    EXPECT_EQ(stop().value(), kTempFile.string()) << c.name;
    // The encoder had already ended, so the stop wrote no "q".
    EXPECT_EQ(stdin_of(record), "") << c.name;
  }
}

// A stop and a discard are asked-for ends, so neither sends rec:failed.
TEST_F(RecordingCommands, AnAskedForEndIsNoFailure) {
  ASSERT_TRUE(start());
  ASSERT_TRUE(stop());
  ASSERT_TRUE(start());
  discard_video_recording(app, state);
  std::this_thread::sleep_for(50ms);
  p.run_main_loop();
  EXPECT_THAT(p.payloads_sent("recorder", "rec:failed"), IsEmpty());
}

// A stderr line that begins with the chosen audio input ("vmic: ..." for pulse, "audio=USB Mic:
// ..." for dshow) sends rec:mic-lost once, even when repeated. A line about the screen input, or
// any line when there is no device, sends nothing. The recording goes on and still stops normally.
TEST_F(RecordingCommands, AnAudioSourceThatFailsMidRecordingIsToldOnceWhileTheVideoGoesOn) {
  struct Case {
    const char* name;
    EncoderProfile profile;
    std::optional<std::string> device;
    std::string line;
    bool told;
  } cases[] = {
      {"pulse source", {EncoderProfile::Kind::X11grab, ":99"}, "vmic", "vmic: Generic error in an external library\n",
       true},
      {"dshow device", {EncoderProfile::Kind::Gdigrab, ""}, "USB Mic", "audio=USB Mic: I/O error\r\n", true},
      {"the screen's input", {EncoderProfile::Kind::X11grab, ":99"}, "vmic", ":99.0+480,270: Input/output error\n",
       false},
      {"no microphone", {EncoderProfile::Kind::X11grab, ":99"}, std::nullopt, "vmic: Generic error\n", false},
  };
  for (auto& c : cases) {
    p.emitted.clear();
    p.profile = c.profile;
    ASSERT_TRUE(start(0.25, 0.25, 0.5, 0.5, c.device)) << c.name;
    auto record = last_process();
    record->events->push(stderr_line("Guessed Channel Layout for Input Stream #1.0 : stereo\n"));
    record->events->push(stderr_line(c.line));
    record->events->push(stderr_line(c.line));
    std::vector<Json> want;
    // The payload is the line cut at its first CR or LF: "audio=USB Mic: I/O error\r\n" becomes
    // "audio=USB Mic: I/O error".
    if (c.told) want.push_back(Json{{"error", std::string(c.line.substr(0, c.line.find_first_of("\r\n")))}});
    EXPECT_TRUE(eventually([&] {
      p.run_main_loop();
      return p.payloads_sent("recorder", "rec:mic-lost").size() == want.size();
    })) << c.name;
    // Told once, however often the encoder says it.
    std::this_thread::sleep_for(50ms);
    p.run_main_loop();
    EXPECT_EQ(p.payloads_sent("recorder", "rec:mic-lost"), want) << c.name;
    EXPECT_THAT(p.payloads_sent("recorder", "rec:failed"), IsEmpty()) << c.name;
    EXPECT_FALSE((*state.session.copy())->ended()) << c.name;
    EXPECT_EQ(stop().value(), kTempFile.string()) << c.name;
  }
}

// ---- a page loaded afresh --------------------------------------------------

TEST_F(RecordingCommands, StatusSaysWhereTheRecordingStandsForAReloadedPage) {
  // The status reports idle, or recording with the elapsed milliseconds, the region fractions and
  // whether audio was chosen. It can also report stopped or discarded, kept with its path, or
  // ended with an error.
  auto status = [&] { return recording_status(app, state); };
  EXPECT_EQ(status(), (Json{{"state", "idle"}}));

  ASSERT_TRUE(start(0.25, 0.125, 0.5, 0.75));
  std::this_thread::sleep_for(20ms);
  Json running = status();
  EXPECT_EQ(running["state"], "recording");
  EXPECT_GE(running["elapsedMs"].get<int64_t>(), 20);
  EXPECT_EQ((std::vector<double>{running["nx"], running["ny"], running["nw"], running["nh"]}),
            (std::vector<double>{0.25, 0.125, 0.5, 0.75}));
  EXPECT_EQ(running["audio"], false);
  discard_video_recording(app, state);
  ASSERT_TRUE(start(0, 0, 1, 1, "vmic"));
  EXPECT_EQ(status()["audio"], true);

  // A key pressed while no page listens: the page that comes finishes it.
  struct Case {
    const char* key;
    const char* state;
  } cases[] = {{"Escape", "stopped"}, {"F10", "discarded"}};
  for (auto& c : cases) {
    discard_video_recording(app, state);
    ASSERT_TRUE(start());
    // With bridge.emit_to failing, the page never hears the key. Escape still leaves the status
    // "stopped" and F10 "discarded", for a reloaded page to finish.
    arm_recording_keys(app, "", "Escape", "F10");
    p.fail("bridge.emit_to", "the page is gone");
    ASSERT_TRUE(p.press(c.key, false));
    p.heal("bridge.emit_to");
    EXPECT_EQ(status()["state"], c.state) << c.key;
  }
  discard_video_recording(app, state);

  // Stopped, neither saved nor discarded: offered while its file is there.
  ASSERT_TRUE(start());
  ASSERT_TRUE(stop());
  p.disk[kTempFile] = {1, 2};
  // A stopped recording is offered as kept only while its file exists on disk. Once the file is
  // gone, the status is idle again.
  EXPECT_EQ(status(), (Json{{"state", "kept"}, {"path", kTempFile.string()}}));
  p.disk.erase(kTempFile);  // saved
  EXPECT_EQ(status(), (Json{{"state", "idle"}}));

  // Ended on its own while no page listened.
  ASSERT_TRUE(start());
  // An exit code of 137 is reported as signal 9.
  last_process()->events->push({ProcessEvent::Kind::Terminated, {}, 137});
  ASSERT_TRUE(eventually([&] { return (*state.session.copy())->ended(); }));
  EXPECT_EQ(status(), (Json{{"state", "ended"}, {"error", "the encoder was ended by signal 9"}}));
}

// ---- discard ---------------------------------------------------------------

TEST_F(RecordingCommands, DiscardDuringARecordingKillsWithoutQ) {
  // A discard during recording kills the encoder without a "q", releases it, deletes the file and
  // clears both session and temp_path.
  ASSERT_TRUE(start());
  p.disk[kTempFile] = {1, 2, 3};
  auto record = last_process();
  discard_video_recording(app, state);
  EXPECT_TRUE(record->killed);
  EXPECT_TRUE(stdin_of(record).empty());
  EXPECT_TRUE(record->handle_released);
  EXPECT_FALSE(p.disk.contains(kTempFile));
  EXPECT_FALSE(state.session.has_value());
  EXPECT_FALSE(state.temp_path.has_value());
  EXPECT_THAT(p.calls_matching("process.write_stdin"), IsEmpty());
  // The stream closes after the kill, showing the watcher read the remaining events.
  EXPECT_TRUE(eventually([&] { return record->events->closed(); })) << "the watcher took the rest";
}

// After a stop, discard's only platform call is removing the file.
TEST_F(RecordingCommands, DiscardAfterAStopDeletesTheFile) {
  ASSERT_TRUE(start());
  ASSERT_TRUE(stop());
  p.disk[kTempFile] = {1};
  p.clear_calls();
  discard_video_recording(app, state);
  EXPECT_THAT(p.calls(), ElementsAre("files.remove_file " + kTempFile.string()));
  EXPECT_FALSE(p.disk.contains(kTempFile));
  EXPECT_FALSE(state.temp_path.has_value());
}

// A refused kill and a file that was never written still end with the handle released and the
// state cleared.
TEST_F(RecordingCommands, DiscardIgnoresAFailedKillAndAFailedDeletion) {
  ASSERT_TRUE(start());
  p.fail("process.kill", "Access is denied. (os error 5)");
  discard_video_recording(app, state);  // and the file was never written
  EXPECT_TRUE(last_process()->handle_released);
  EXPECT_FALSE(state.session.has_value());
  EXPECT_FALSE(state.temp_path.has_value());
  EXPECT_THAT(p.calls_matching("files.remove_file"), ElementsAre("files.remove_file " + kTempFile.string()));
}

// Discarding twice in a row is allowed. Once nothing is left, a further discard makes no platform
// call and does not block a new start.
TEST_F(RecordingCommands, DiscardWithNothingToDoDoesNothing) {
  discard_video_recording(app, state);
  ASSERT_TRUE(start());
  discard_video_recording(app, state);
  p.clear_calls();
  discard_video_recording(app, state);
  EXPECT_THAT(p.calls(), IsEmpty());
  // A new recording can start afterwards.
  EXPECT_TRUE(start());
}

// ---- save ------------------------------------------------------------------

TEST_F(RecordingCommands, SaveCopiesThenDeletesTheTemporaryFile) {
  // The copy overwrites an existing destination, and the temp file is removed only after the copy.
  p.disk[kTempFile] = {7, 7};
  p.disk["/tmp/old.mp4"] = {1};
  ASSERT_TRUE(save_recording(app, kTempFile.string(), "/tmp/old.mp4"));
  EXPECT_EQ(p.disk.at("/tmp/old.mp4"), (std::vector<uint8_t>{7, 7}));
  EXPECT_FALSE(p.disk.contains(kTempFile));
  EXPECT_THAT(p.calls(), ElementsAre("files.copy " + kTempFile.string() + " /tmp/old.mp4",
                                     "files.remove_file " + kTempFile.string()));
  EXPECT_FALSE(state.temp_path.has_value());  // save needs no recording state
}

// Once the copy has succeeded, a failed removal does not fail the save; both files stay on disk.
TEST_F(RecordingCommands, SaveIgnoresAFailedDeletion) {
  p.disk[kTempFile] = {7};
  p.fail("files.remove_file", "Permission denied (os error 13)");
  EXPECT_TRUE(save_recording(app, kTempFile.string(), "/tmp/out.mp4"));
  EXPECT_TRUE(p.disk.contains("/tmp/out.mp4"));
  EXPECT_TRUE(p.disk.contains(kTempFile));
}

// Each failure leaves the disk exactly as it was and removes nothing. The destination is compared
// with the temp file after dot and parent steps are resolved, so spelling the same file
// differently is refused too.
TEST_F(RecordingCommands, FailedSaveLeavesTheTemporaryFile) {
  struct Case {
    const char* name;
    std::string temp, dest;
  } cases[] = {
      {"missing temp", "/tmp/vellumin-test/none.mp4", "/tmp/out.mp4"},
      {"missing destination folder", kTempFile.string(), "/nowhere/out.mp4"},
      {"same file", kTempFile.string(), kTempFile.string()},
      {"same file spelled with a dot", kTempFile.string(), "/tmp/vellumin-test/./vellumin-recording.mp4"},
      {"same file spelled with a parent step", kTempFile.string(),
       "/tmp/vellumin-test/../vellumin-test/vellumin-recording.mp4"},
  };
  for (auto& c : cases) {
    p.disk = {{kTempFile, {9}}};
    p.clear_calls();
    auto saved = save_recording(app, c.temp, c.dest);
    ASSERT_FALSE(saved) << c.name;
    EXPECT_FALSE(saved.error().empty()) << c.name;
    EXPECT_THAT(p.calls_matching("files.remove_file"), IsEmpty()) << c.name;
    EXPECT_EQ(p.disk, (std::map<std::filesystem::path, std::vector<uint8_t>>{{kTempFile, {9}}})) << c.name;
  }
  p.disk.clear();
  // The platform's error text comes back unchanged.
  EXPECT_EQ(save_recording(app, "/tmp/none.mp4", "/tmp/out.mp4").error(),
            "No such file or directory (os error 2)");
}

// A failed save keeps the file, so starts stay refused until a retry saves it.
TEST_F(RecordingCommands, AFailedSaveKeepsTheRecordingUntilARetrySavesIt) {
  ASSERT_TRUE(start());
  auto temp = stop();
  ASSERT_TRUE(temp);
  p.disk[kTempFile] = {4, 2};
  ASSERT_FALSE(save_recording(app, *temp, "/read-only/clip.mp4"));
  EXPECT_EQ(start().error(), "an unsaved recording is waiting: save it or discard it first");
  ASSERT_TRUE(save_recording(app, *temp, "/tmp/clip.mp4"));
  EXPECT_EQ(p.disk.at("/tmp/clip.mp4"), (std::vector<uint8_t>{4, 2}));
  EXPECT_TRUE(start());
}

// ---- quitting and start-up -------------------------------------------------

struct Moved {
  // Files the run put in the videos folder, and what it printed to stderr.
  std::vector<std::filesystem::path> videos;
  std::string said;
};

// Adds helpers for the recovery run at quit and at start-up.
class RecordingsKept : public RecordingCommands {
 protected:
  // Mirrors start-up: recovery runs only when left_recording finds a file.
  asio::awaitable<void> recover_left() {
    if (auto left = left_recording(app)) co_await recover_left_recording(app, *left);
  }
  // Captures stderr around the task. Afterwards, every disk entry directly inside the videos
  // folder is collected.
  Moved run_captured(std::function<asio::awaitable<void>()> task) {
    ::testing::internal::CaptureStderr();
    run(std::move(task));
    Moved out;
    out.said = ::testing::internal::GetCapturedStderr();
    for (auto& [path, bytes] : p.disk)
      if (path.parent_path() == p.videos_folder) out.videos.push_back(path);
    return out;
  }
};

// Quitting with frames written sends "q" without a kill. The file then moves to the videos folder
// under a new name, and its path is printed.
TEST_F(RecordingsKept, QuitFinishesARunningRecordingAndMovesItToTheVideosFolder) {
  ASSERT_TRUE(start());
  ASSERT_TRUE(eventually([&] { return (*state.session.copy())->frames_written(); }));
  p.disk[kTempFile] = {1, 2, 3};
  auto moved = run_captured([this] { return finish_recordings_for_quit(app); });
  EXPECT_EQ(stdin_of(last_process()), "q");
  EXPECT_FALSE(last_process()->killed);
  ASSERT_EQ(moved.videos.size(), 1u);
  // The pattern allows ten digits or dashes followed by six digits after "Vellumin_recovered_".
  EXPECT_THAT(moved.videos[0].filename().string(), ::testing::MatchesRegex("Vellumin_recovered_[0-9-]{10}[0-9]{6}\\.mp4"));
  EXPECT_EQ(p.disk.at(moved.videos[0]), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_FALSE(p.disk.contains(kTempFile));
  EXPECT_EQ(moved.said, "[recording] the unsaved recording was moved to " + moved.videos[0].string() + "\n");
  EXPECT_FALSE(state.session.has_value());
  EXPECT_FALSE(state.temp_path.has_value());
}

// Quitting while no frames have been written kills the encoder. The prober then finds no video, so
// the file is dropped without a message.
TEST_F(RecordingsKept, QuitKillsAnEncoderWithoutFramesAndDropsItsFile) {
  p.process_script = [](const SidecarCommand& c) {
    auto s = silent_encoder(c);
    if (c.program.filename() == "ffprobe") s.on_start.clear();  // no video in it
    return s;
  };
  ASSERT_TRUE(start());
  p.disk[kTempFile] = {9};
  auto moved = run_captured([this] { return finish_recordings_for_quit(app); });
  EXPECT_TRUE(last_process()->killed);
  EXPECT_THAT(moved.videos, IsEmpty());
  EXPECT_EQ(moved.said, "");
  EXPECT_FALSE(p.disk.contains(kTempFile));
}

// A left file is moved when the prober finds video, or when there is no prober and the file holds
// bytes. It is dropped when it holds no video. When the videos folder cannot be had, it stays and
// a message is printed.
TEST_F(RecordingsKept, StartUpMovesWhatADeadRunLeftAndDropsWhatHoldsNoVideo) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::vector<uint8_t> left;
    bool moved;
    std::string said_prefix;
  } cases[] = {
      {"a recording with video", [] {}, {1, 2}, true, "[recording] a recording left by an earlier run was moved to "},
      {"no video in it", [&] { p.probe_output = ""; }, {1, 2}, false, ""},
      {"no prober: any bytes are kept",
       [&] {
         p.process_script = [](const SidecarCommand&) {
           MemoryPlatform::ProcessScript s;
           s.spawn_error = "No such file or directory (os error 2)";
           return s;
         };
       },
       {7}, true, "[recording] a recording left by an earlier run was moved to "},
      {"no prober and an empty file",
       [&] { p.executable_dir.reset(); }, {}, false, ""},
      {"no videos folder", [&] { p.fail("files.videos_dir", "Permission denied (os error 13)"); }, {1}, false,
       "[recording] a recording left by an earlier run could not be moved out of "
       "/tmp/vellumin-test/vellumin-recording.mp4: Permission denied (os error 13)\n"},
  };
  for (auto& c : cases) {
    // Each case resets the disk, the probe output, the script, the executable folder and the
    // videos folder before arranging its own failure.
    p.disk = {{kTempFile, c.left}};
    p.probe_output = "codec_type=video\nduration=6.0\n";
    p.process_script = nullptr;
    p.executable_dir = "/opt/vellumin";
    p.heal("files.videos_dir");
    c.arrange();
    auto moved = run_captured([this] { return recover_left(); });
    EXPECT_EQ(moved.videos.size(), c.moved ? 1u : 0u) << c.name;
    // The temp file stays only in the case that neither moved it nor stayed silent, which is the
    // videos-folder failure.
    EXPECT_EQ(p.disk.contains(kTempFile), !c.moved && !c.said_prefix.empty()) << c.name;
    EXPECT_TRUE(moved.said.starts_with(c.said_prefix)) << c.name << ": " << moved.said;
    if (c.moved) {
      EXPECT_EQ(moved.said, c.said_prefix + moved.videos[0].string() + "\n") << c.name;
    }
    EXPECT_FALSE(state.temp_path.has_value()) << c.name;
  }
}

// Two recoveries yield two distinct files in the videos folder, each with its own content.
TEST_F(RecordingsKept, ARecoveredRecordingNeverReplacesAnEarlierOne) {
  p.disk[kTempFile] = {1};
  auto first = run_captured([this] { return recover_left(); });
  p.disk[kTempFile] = {2};
  auto second = run_captured([this] { return recover_left(); });
  ASSERT_EQ(second.videos.size(), 2u);
  std::set<std::vector<uint8_t>> contents;
  for (auto& v : second.videos) contents.insert(p.disk.at(v));
  EXPECT_EQ(contents, (std::set<std::vector<uint8_t>>{{1}, {2}}));
}

// A file found at start-up is not reported as this run's kept recording.
TEST_F(RecordingsKept, AFileAnEarlierRunLeftIsNotOfferedAsThisRunsRecording) {
  p.disk[kTempFile] = {1};
  ASSERT_TRUE(left_recording(app));
  EXPECT_EQ(recording_status(app, state), (Json{{"state", "idle"}}));
}

// With no left file, nothing is printed and no process is started.
TEST_F(RecordingsKept, NothingLeftMeansNothingToDo) {
  auto moved = run_captured([this] { return recover_left(); });
  EXPECT_EQ(moved.said, "");
  EXPECT_THAT(p.calls_matching("process."), IsEmpty());
}

}  // namespace
}  // namespace vellumin
