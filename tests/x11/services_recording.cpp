// Real recordings through the real process runner: the recording commands on
// a platform whose windows are scripted and whose processes and files are real.
#include <gtest/gtest.h>
#include <unistd.h>

#include <set>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <nlohmann/json.hpp>

#include "platform/linux/posix_sidecar.hpp"
#include "platform/linux/services.hpp"
#include "platform/linux/x11_headers.hpp"
#include "lib/run.hpp"
#include "recording/audio_devices.hpp"
#include "recording/recording.hpp"
#include "services_support.hpp"
#include "mixed_platform.hpp"

namespace vellumin {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Scripted windows; real processes and files; the encoder grabs this X display.
class RecordingPlatform : public MixedPlatform {
 public:
  // The runner looks for the encoder in encoder_dir. The base class's real_* pointers borrow the
  // services owned here, so they are valid only while this object lives.
  explicit RecordingPlatform(fs::path encoder_dir)
      : processes_(make_posix_sidecar_in(std::move(encoder_dir))), files_(make_posix_file_system()) {
    real_processes = processes_.get();
    real_files = files_.get();
    // Falls back to ":0" when DISPLAY is unset.
    real_profile = EncoderProfile{EncoderProfile::Kind::X11grab, std::getenv("DISPLAY") ? std::getenv("DISPLAY") : ":0"};
  }

 private:
  std::unique_ptr<SidecarProcess> processes_;
  std::unique_ptr<FileSystem> files_;
};

// Runs one coroutine to the end on a private io_context. io.run returns once no work is left, and
// future.get rethrows anything the task threw.
template <class T>
T run_task(asio::awaitable<T> task) {
  asio::io_context io;
  auto future = asio::co_spawn(io, std::move(task), asio::use_future);
  io.run();
  return future.get();
}

// An empty path means the tool is in neither folder.
fs::path find_tool(const char* name) {
  for (const char* dir : {"/usr/bin", "/usr/local/bin"})
    if (fs::exists(fs::path(dir) / name)) return fs::path(dir) / name;
  return {};
}

nlohmann::json probe(const fs::path& file) {
  // The path is single-quoted for the shell, and the JSON holds stream codec and size plus the
  // format's duration.
  std::string out = testing::run("ffprobe -v error -show_entries stream=codec_type,codec_name,width,height"
                                 " -show_entries format=duration -of json '" + file.string() + "'");
  // Parsing without exceptions turns bad output into a discarded value, which the tests see as
  // "not an object".
  return nlohmann::json::parse(out, nullptr, false);
}

// A PulseAudio daemon with a null sink, for the length of one test.
struct PulseAudio {
  bool running = false;
  // Starts a daemon with a null sink, then polls pactl info up to 50 × 100 ms = 5 s until it
  // answers.
  PulseAudio() {
    int status = 0;
    testing::run("pulseaudio -D --exit-idle-time=30 -n --load=module-null-sink"
                 " --load=module-native-protocol-unix 2>/dev/null", &status);
    for (int i = 0; i < 50 && !running; ++i) {
      testing::run("pactl info >/dev/null 2>&1", &status);
      running = status == 0;
      if (!running) std::this_thread::sleep_for(100ms);
    }
  }
  // Only the object that saw the daemon running stops it.
  ~PulseAudio() {
    if (running) testing::run("pulseaudio --kill 2>/dev/null");
  }
};

class Recording : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::path ffmpeg = find_tool("ffmpeg"), ffprobe = find_tool("ffprobe");
    // Skipped before anything is made, so TearDown finds app and encoder_dir empty.
    if (ffmpeg.empty() || ffprobe.empty()) GTEST_SKIP() << "ffmpeg is not installed";
    char pattern[] = "/tmp/vellumin-encoder-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    encoder_dir = pattern;
    // The encoder "shipped beside the program", as the build links it.
    fs::create_symlink(ffmpeg, encoder_dir / "ffmpeg");
    fs::create_symlink(ffprobe, encoder_dir / "ffprobe");
    platform = std::make_unique<RecordingPlatform>(encoder_dir);
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    // The real screen size of display 0, used for the monitor and for the expected video size.
    screen.width = uint32_t(DisplayWidth(display, 0));
    screen.height = uint32_t(DisplayHeight(display, 0));
    XCloseDisplay(display);
    screen.name = "screen";
    platform->memory.add_window("recorder", true).current_monitor = screen;
    // The state records as the program registers them at start-up.
    register_states(platform->runtime(), states);
    app = std::make_unique<App>(*platform, states, context);
  }
  void TearDown() override {
    // Discards any recording still running, so that no encoder outlives the test.
    if (app) discard_video_recording(*app, app->state<RecState>());
    if (!encoder_dir.empty()) fs::remove_all(encoder_dir);
  }

  // Records the middle of the screen for about `seconds` and answers the file.
  Result<std::string> record(double seconds, std::optional<std::string> device) {
    auto& rec = app->state<RecState>();
    // The fractions give half the screen's width and height, which the first test checks against
    // the video size.
    auto started = start_video_recording(*app, rec, 0.25, 0.25, 0.5, 0.5, 30, device);
    if (!started) return fail(started.error());
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    // Blocks on stop until the encoder has finished and the file is final.
    return run_task(stop_video_recording(*app, rec));
  }

  fs::path encoder_dir;
  Monitor screen;
  std::unique_ptr<RecordingPlatform> platform;
  StateRegistry states;
  ApplicationContext context = test_context();
  std::unique_ptr<App> app;
};

TEST_F(Recording, StartThenStopGivesAnH264FileOfTheRegionAndLength) {
  auto path = record(2.0, std::nullopt);
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(fs::path(*path).filename(), kRecordingFileName);
  auto info = probe(*path);
  ASSERT_TRUE(info.is_object()) << "ffprobe could not read " << *path;
  ASSERT_EQ(info["streams"].size(), 1u) << info.dump();
  auto& video = info["streams"][0];
  EXPECT_EQ(video["codec_name"], "h264");
  // Half the screen width; 1920 gives 960.
  EXPECT_EQ(video["width"], screen.width / 2);
  EXPECT_EQ(video["height"], screen.height / 2);
  // ffprobe reports the duration as a string.
  double duration = std::stod(info["format"]["duration"].get<std::string>());
  EXPECT_GT(duration, 1.0);
  // About 2 s were recorded; 1 to 4 s allows for encoder start-up and stop.
  EXPECT_LT(duration, 4.0);
}

TEST_F(Recording, DiscardKillsTheEncoderAndDeletesTheFile) {
  auto& rec = app->state<RecState>();
  ASSERT_TRUE(start_video_recording(*app, rec, 0, 0, 0.5, 0.5, 30, std::nullopt));
  // A copy of the session, so the pid can still be read after discard.
  auto session = rec.session.copy();
  ASSERT_TRUE(session && *session);
  pid_t pid = (*session)->pid();
  auto file = rec.temp_path.copy();
  ASSERT_TRUE(file);
  // Waits up to 100 × 50 ms = 5 s for the encoder to create its output.
  for (int i = 0; i < 100 && !fs::exists(*file); ++i) std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(fs::exists(*file)) << "the encoder never opened its output";

  discard_video_recording(*app, rec);
  bool gone = false;
  // Polls up to 200 × 25 ms = 5 s for the encoder to have gone.
  for (int i = 0; i < 200 && !gone; ++i) {
    gone = ::kill(pid, 0) != 0 && errno == ESRCH;
    std::this_thread::sleep_for(25ms);
  }
  EXPECT_TRUE(gone) << "the encoder still runs";
  EXPECT_FALSE(fs::exists(*file));
}

TEST_F(Recording, ListsThePulseMonitorSourceAndRecordsItAsAac) {
  PulseAudio pulse;
  if (!pulse.running) GTEST_SKIP() << "PulseAudio could not be started here";
  // The null sink's monitor source must be among the listed devices.
  auto devices = run_task(list_audio_devices(*app));
  ASSERT_TRUE(devices) << devices.error();
  ASSERT_NE(std::find(devices->begin(), devices->end(), "null.monitor"), devices->end())
      << ::testing::PrintToString(*devices);

  // Opening the PulseAudio source takes the encoder a second or more; a
  // stop before it is ready would end the file with no frames at all.
  auto path = record(4.0, "null.monitor");
  ASSERT_TRUE(path) << path.error();
  auto info = probe(*path);
  ASSERT_TRUE(info.is_object());
  // The set of codec names must be exactly aac and h264: one audio and one video stream kind.
  std::set<std::string> codecs;
  for (auto& stream : info["streams"]) codecs.insert(stream["codec_name"].get<std::string>());
  EXPECT_EQ(codecs, (std::set<std::string>{"aac", "h264"})) << info.dump();
}

}  // namespace
}  // namespace vellumin
