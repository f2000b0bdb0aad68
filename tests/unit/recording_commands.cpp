#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/memory/memory_platform.hpp"
#include "recording/audio_devices.hpp"
#include "recording/recording.hpp"

namespace vellumin {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using namespace std::chrono_literals;

const std::filesystem::path kTempFile = "/tmp/vellumin-test/vellumin-recording.mp4";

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
  void SetUp() override {
    p.monitors = {monitor(0, 0, 1920, 1080), monitor(-2560, 0, 2560, 1440)};
    p.primary_monitor_index = 0;
    p.window("recorder")->current_monitor = p.monitors[0];
  }

  Status start(double nx = 0.25, double ny = 0.25, double nw = 0.5, double nh = 0.5,
               std::optional<std::string> device = std::nullopt) {
    return start_video_recording(app, state, nx, ny, nw, nh, 30, std::move(device));
  }

  // Runs the stop on the platform's task runtime, as the dispatcher does.
  std::future<Result<std::string>> spawn_stop(std::atomic<bool>* released_at_answer = nullptr) {
    auto promise = std::make_shared<std::promise<Result<std::string>>>();
    auto future = promise->get_future();
    p.tasks().spawn([](MemoryPlatform& platform, RecState& s, auto done,
                       std::atomic<bool>* released) -> asio::awaitable<void> {
      auto answer = co_await stop_video_recording(s);
      if (released) {
        auto all = platform.spawned();
        *released = !all.empty() && all.back()->handle_released;
      }
      done->set_value(std::move(answer));
    }(p, state, promise, released_at_answer));
    return future;
  }

  Result<std::string> stop() {
    auto future = spawn_stop();
    if (future.wait_for(5s) != std::future_status::ready) return fail("no answer");
    return future.get();
  }

  std::shared_ptr<MemoryPlatform::ProcessRecord> last_process() { return p.spawned().back(); }

  MemoryPlatform p;
  App& app = p.app();
  RecState& state = app.state<RecState>();
};

// ---- start -----------------------------------------------------------------

TEST_F(RecordingCommands, StartSpawnsTheEncoderAndFillsTheSlots) {
  ASSERT_TRUE(start(0.25, 0.25, 0.5, 0.5, std::string("Microphone (USB Audio)")));
  EXPECT_THAT(p.calls(),
              ElementsAre("windows.get_by_label recorder", "windows.current_monitor recorder",
                          "files.temp_dir", "process.command ffmpeg",
                          ::testing::StartsWith("process.spawn /opt/vellumin/ffmpeg ")));
  auto record = last_process();
  EXPECT_EQ(record->command.program, "/opt/vellumin/ffmpeg");
  EXPECT_THAT(record->command.arguments,
              ElementsAre("-y", "-hide_banner", "-f", "gdigrab", "-framerate", "30", "-offset_x", "480",
                          "-offset_y", "270", "-video_size", "960x540", "-i", "desktop", "-f", "dshow",
                          "-i", "audio=Microphone (USB Audio)", "-c:v", "libx264", "-pix_fmt",
                          "yuv420p", "-preset", "veryfast", "-c:a", "aac", kTempFile.string()));
  EXPECT_TRUE(state.child.has_value());
  EXPECT_EQ(state.events.copy(), record->events);
  EXPECT_EQ(state.temp_path.copy(), kTempFile);
  // The start reads nothing and writes nothing to the encoder.
  EXPECT_TRUE(record->stdin_bytes.empty());
  EXPECT_FALSE(record->handle_released);
}

TEST_F(RecordingCommands, StartWithTheLinuxProfileGrabsTheDisplay) {
  p.profile = {EncoderProfile::Kind::X11grab, ":99"};
  ASSERT_TRUE(start(0.25, 0.25, 0.5, 0.5, std::string("vtest.monitor")));
  EXPECT_THAT(last_process()->command.arguments,
              ElementsAre("-y", "-hide_banner", "-f", "x11grab", "-framerate", "30", "-video_size",
                          "960x540", "-i", ":99.0+480,270", "-f", "pulse", "-i", "vtest.monitor",
                          "-c:v", "libx264", "-pix_fmt", "yuv420p", "-preset", "veryfast", "-c:a", "aac",
                          kTempFile.string()));
}

TEST_F(RecordingCommands, StartWithoutADeviceHas21Arguments) {
  ASSERT_TRUE(start(0, 0, 1, 1, std::string("")));
  EXPECT_EQ(last_process()->command.arguments.size(), 21u);
}

TEST_F(RecordingCommands, StartWhileRecordingLooksAtNothingElse) {
  ASSERT_TRUE(start());
  auto events = state.events.copy();
  p.clear_calls();
  auto again = start();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "already recording");
  EXPECT_THAT(p.calls(), IsEmpty());
  EXPECT_EQ(p.spawned().size(), 1u);
  EXPECT_EQ(state.events.copy(), events);
  EXPECT_FALSE(last_process()->handle_released);
}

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
    EXPECT_EQ(args[7], "-1920") << c.name;
    EXPECT_EQ(args[9], "180") << c.name;
    EXPECT_EQ(args[11], "960x720") << c.name;
    discard_video_recording(app, state);
  }
}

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
  };
  for (auto& c : cases) {
    SetUp();
    state.temp_path.put(earlier);
    c.arrange();
    auto started = start(0.25, 0.25, c.nw, 0.5);
    ASSERT_FALSE(started) << c.name;
    EXPECT_EQ(started.error(), c.error) << c.name;
    EXPECT_FALSE(state.child.has_value()) << c.name;
    EXPECT_FALSE(state.events.has_value()) << c.name;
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
}

TEST_F(RecordingCommands, StartClosesAStreamLeftInItsSlot) {
  auto stale = std::make_shared<EventStream>();
  state.events.put(stale);
  ASSERT_TRUE(start());
  EXPECT_TRUE(stale->closed());
  EXPECT_EQ(state.events.copy(), last_process()->events);
}

TEST_F(RecordingCommands, PathThatIsNotUtf8IsSentAndAnsweredLossily) {
  p.temp_folder = "/tmp/v\xff";
  ASSERT_TRUE(start());
  const std::string lossy = "/tmp/v\xEF\xBF\xBD/vellumin-recording.mp4";
  EXPECT_EQ(last_process()->command.arguments.back(), lossy);
  EXPECT_EQ(state.temp_path.copy(), std::filesystem::path("/tmp/v\xff/vellumin-recording.mp4"));
  auto answer = stop();
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, lossy);
}

// ---- stop ------------------------------------------------------------------

TEST_F(RecordingCommands, StopWritesOneQAndDrainsEveryEvent) {
  p.process_script = [](const SidecarCommand&) {
    MemoryPlatform::ProcessScript s;
    for (int i = 0; i < 500; ++i) s.on_start.push_back(stderr_line("frame=" + std::to_string(i) + "\r\n"));
    s.on_quit = {stderr_line("[out#0] video:1kB\n"), {ProcessEvent::Kind::Error, "read failed", 0},
                 {ProcessEvent::Kind::Stdout, "x\n", 0}};
    return s;
  };
  ASSERT_TRUE(start());
  auto record = last_process();
  auto answer = stop();
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, kTempFile.string());
  EXPECT_EQ(record->stdin_bytes, "q");
  EXPECT_TRUE(record->events->closed());
  EXPECT_TRUE(record->handle_released);
  EXPECT_FALSE(record->killed);
  EXPECT_FALSE(state.child.has_value());
  EXPECT_FALSE(state.events.has_value());
  EXPECT_EQ(state.temp_path.copy(), kTempFile);
  EXPECT_THAT(p.calls_matching("process.write_stdin"), ElementsAre("process.write_stdin 1000 \"q\""));
}

TEST_F(RecordingCommands, StopWaitsForTheEncoderWithoutHoldingAThread) {
  p.process_script = [](const SidecarCommand&) {
    MemoryPlatform::ProcessScript s;
    s.on_start = {stderr_line("frame=1\n"), stderr_line("frame=2\n")};
    s.finish_on_quit = false;  // the encoder ignores "q" for now
    return s;
  };
  ASSERT_TRUE(start());
  auto record = last_process();
  auto stopping = spawn_stop();
  EXPECT_EQ(stopping.wait_for(100ms), std::future_status::timeout);
  {
    std::lock_guard guard(p.lock());  // the task is still running
    EXPECT_EQ(record->stdin_bytes, "q");
    EXPECT_FALSE(record->handle_released);  // standard input stays open while the encoder runs
  }
  EXPECT_FALSE(state.child.has_value());

  // Both workers of the runtime are free: two tasks that each wait for the
  // other can meet while the stop is suspended.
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
  for (int i = 0; i < 300 && met.load() < 2; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(met.load(), 2);

  // Another command still answers meanwhile.
  p.process_script = [](const SidecarCommand&) {
    MemoryPlatform::ProcessScript s;
    s.on_start = {stderr_line("\"Mic\" (audio)\n")};
    s.ends_by_itself = true;
    return s;
  };
  auto devices = std::make_shared<std::promise<Result<std::vector<std::string>>>>();
  auto listed = devices->get_future();
  p.tasks().spawn([](App& a, auto done) -> asio::awaitable<void> {
    done->set_value(co_await list_audio_devices(a));
  }(app, devices));
  ASSERT_EQ(listed.wait_for(5s), std::future_status::ready);
  EXPECT_THAT(listed.get().value(), ElementsAre("Mic"));
  EXPECT_EQ(stopping.wait_for(0ms), std::future_status::timeout);

  // Lines that keep coming are taken too; the first Terminated ends the wait.
  for (int i = 0; i < 100; ++i) record->events->push(stderr_line("late\n"));
  EXPECT_EQ(stopping.wait_for(50ms), std::future_status::timeout);
  record->events->push({ProcessEvent::Kind::Terminated, {}, 0});
  ASSERT_EQ(stopping.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(stopping.get().value(), kTempFile.string());
  EXPECT_TRUE(record->events->closed());
  EXPECT_TRUE(record->handle_released);
}

TEST_F(RecordingCommands, StopEndsWhenTheStreamEndsWithoutTerminated) {
  p.process_script = [](const SidecarCommand&) {
    MemoryPlatform::ProcessScript s;
    s.finish_on_quit = false;
    return s;
  };
  ASSERT_TRUE(start());
  auto stopping = spawn_stop();
  EXPECT_EQ(stopping.wait_for(50ms), std::future_status::timeout);
  last_process()->events->push(stderr_line("bye\n"));
  last_process()->events->finish();
  ASSERT_EQ(stopping.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(stopping.get().value(), kTempFile.string());
}

TEST_F(RecordingCommands, StopAnswersThePathWhateverTheEncoderDid) {
  struct Case {
    const char* name;
    MemoryPlatform::ProcessScript script;
    std::string stdin_bytes;
  } cases[] = {
      // Already ended: the write fails and the queued events are still read.
      {"ended by itself", {.on_start = {stderr_line("Could not open\n")}, .ends_by_itself = true, .exit_code = 1}, ""},
      {"failure exit code", {.exit_code = 255}, "q"},
  };
  for (auto& c : cases) {
    p.process_script = [&](const SidecarCommand&) { return c.script; };
    ASSERT_TRUE(start()) << c.name;
    auto answer = stop();
    ASSERT_TRUE(answer) << c.name << ": " << answer.error();
    EXPECT_EQ(*answer, kTempFile.string()) << c.name;
    EXPECT_EQ(last_process()->stdin_bytes, c.stdin_bytes) << c.name;
    EXPECT_TRUE(last_process()->events->closed()) << c.name;
    EXPECT_TRUE(last_process()->handle_released) << c.name;
  }
  EXPECT_EQ(p.calls_matching("process.write_stdin").size(), 2u);
}

TEST_F(RecordingCommands, StopWithoutAStreamDoesNotWait) {
  p.process_script = [](const SidecarCommand&) {
    MemoryPlatform::ProcessScript s;
    s.finish_on_quit = false;  // would never end
    return s;
  };
  ASSERT_TRUE(start());
  state.events.take();
  auto answer = stop();
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, kTempFile.string());
  EXPECT_EQ(last_process()->stdin_bytes, "q");
  EXPECT_TRUE(last_process()->handle_released);
}

TEST_F(RecordingCommands, StopWithoutAPathAnswersNoOutputPathAfterTheRelease) {
  ASSERT_TRUE(start());
  state.temp_path.take();
  std::atomic<bool> released{false};
  auto stopping = spawn_stop(&released);
  ASSERT_EQ(stopping.wait_for(5s), std::future_status::ready);
  auto answer = stopping.get();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "no output path");
  EXPECT_TRUE(released.load());
  EXPECT_EQ(last_process()->stdin_bytes, "q");
}

TEST_F(RecordingCommands, StopWhenNotRecording) {
  auto leftover = std::make_shared<EventStream>();
  state.events.put(leftover);
  state.temp_path.put(kTempFile);
  auto answer = stop();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "not recording");
  EXPECT_TRUE(leftover->closed());
  EXPECT_FALSE(state.events.has_value());
  EXPECT_EQ(state.temp_path.copy(), kTempFile);
}

TEST_F(RecordingCommands, SecondStopAndANewRecording) {
  ASSERT_TRUE(start());
  ASSERT_TRUE(stop());
  auto second = stop();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "not recording");
  EXPECT_EQ(p.spawned().size(), 1u);

  // The next recording writes the same path.
  ASSERT_TRUE(start());
  EXPECT_EQ(p.spawned().size(), 2u);
  EXPECT_EQ(last_process()->command.arguments.back(), kTempFile.string());
  EXPECT_EQ(stop().value(), kTempFile.string());
}

// ---- discard ---------------------------------------------------------------

TEST_F(RecordingCommands, DiscardDuringARecordingKillsWithoutQ) {
  ASSERT_TRUE(start());
  p.disk[kTempFile] = {1, 2, 3};
  auto record = last_process();
  discard_video_recording(app, state);
  EXPECT_TRUE(record->killed);
  EXPECT_TRUE(record->stdin_bytes.empty());
  EXPECT_TRUE(record->handle_released);
  EXPECT_TRUE(record->events->closed());
  EXPECT_FALSE(p.disk.contains(kTempFile));
  EXPECT_FALSE(state.child.has_value());
  EXPECT_FALSE(state.events.has_value());
  EXPECT_FALSE(state.temp_path.has_value());
  EXPECT_THAT(p.calls_matching("process.write_stdin"), IsEmpty());
}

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

TEST_F(RecordingCommands, DiscardIgnoresAFailedKillAndAFailedDeletion) {
  ASSERT_TRUE(start());
  p.fail("process.kill", "Access is denied. (os error 5)");
  discard_video_recording(app, state);  // and the file was never written
  EXPECT_TRUE(last_process()->handle_released);
  EXPECT_FALSE(state.child.has_value());
  EXPECT_FALSE(state.events.has_value());
  EXPECT_FALSE(state.temp_path.has_value());
  EXPECT_THAT(p.calls_matching("files.remove_file"), ElementsAre("files.remove_file " + kTempFile.string()));
}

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
  p.disk[kTempFile] = {7, 7};
  p.disk["/tmp/old.mp4"] = {1};
  ASSERT_TRUE(save_recording(app, kTempFile.string(), "/tmp/old.mp4"));
  EXPECT_EQ(p.disk.at("/tmp/old.mp4"), (std::vector<uint8_t>{7, 7}));
  EXPECT_FALSE(p.disk.contains(kTempFile));
  EXPECT_THAT(p.calls(), ElementsAre("files.copy " + kTempFile.string() + " /tmp/old.mp4",
                                     "files.remove_file " + kTempFile.string()));
  EXPECT_FALSE(state.temp_path.has_value());  // save needs no recording state
}

TEST_F(RecordingCommands, SaveIgnoresAFailedDeletion) {
  p.disk[kTempFile] = {7};
  p.fail("files.remove_file", "Permission denied (os error 13)");
  EXPECT_TRUE(save_recording(app, kTempFile.string(), "/tmp/out.mp4"));
  EXPECT_TRUE(p.disk.contains("/tmp/out.mp4"));
  EXPECT_TRUE(p.disk.contains(kTempFile));
}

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
  EXPECT_EQ(save_recording(app, "/tmp/none.mp4", "/tmp/out.mp4").error(),
            "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace vellumin
