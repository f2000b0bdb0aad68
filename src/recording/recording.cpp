#include "recording/recording.hpp"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>

#include "capture/overlay_state.hpp"
#include "recording/encoder_args.hpp"

namespace vellumin {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kRecorderLabel = "recorder";
// A quit waits this long for the encoder to finish its file before killing it.
constexpr auto kQuitStopWait = 3s;

// The recorder window covers one monitor; its fractions refer to that monitor.
std::optional<Monitor> recorder_monitor(WindowManager& windows) {
  if (auto current = windows.current_monitor(kRecorderLabel); current && *current) return **current;
  if (auto primary = windows.primary_monitor(); primary && *primary) return **primary;
  return std::nullopt;
}

void say(const std::string& text) { write_stderr_line("[recording] " + text); }

// As the page names saved files: UTC, 2024-05-01T12:34:56Z -> 2024-05-01123456.
std::string file_stamp() {
  std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d%H%M%S", &utc);
  return text;
}

// Copied, then deleted: the temporary folder is often on another file system.
// The file system refuses a copy onto itself, so `from` is never lost here.
Status move_file(FileSystem& files, const fs::path& from, const fs::path& to,
                 const FileSystem::Progress& progress = {}) {
  if (auto copied = files.copy(from, to, progress); !copied) return copied;
  (void)files.remove_file(from);
  return {};
}

// The session taken out of RecState: the recording no longer runs.
std::optional<std::shared_ptr<EncoderSession>> take_session(App& app, RecState& state) {
  auto session = state.session.take();
  state.area.take();
  state.pressed = PressedKey::none;
  app.state<OverlayState>().recording_runs = false;
  return session;
}

Result<fs::path> move_to_videos(FileSystem& files, const fs::path& file) {
  auto folder = files.videos_dir();
  if (!folder) return fail(folder.error());
  const std::string stem = "Vellumin_recovered_" + file_stamp();
  fs::path target = *folder / (stem + ".mp4");
  for (int n = 2; files.file_size(target); ++n) target = *folder / (stem + "-" + std::to_string(n) + ".mp4");
  if (auto moved = move_file(files, file, target); !moved) return fail(moved.error());
  return target;
}

}  // namespace

Status start_video_recording(App& app, RecState& state, double nx, double ny, double nw,
                             double nh, uint32_t fps, std::optional<std::string> audio_device) {
  if (state.session.has_value()) return fail("already recording");
  // Every recording writes the same file: one that was neither saved nor
  // discarded would be lost without a word.
  if (auto kept = state.temp_path.copy(); kept && app.files().file_size(*kept))
    return fail("an unsaved recording is waiting: save it or discard it first");

  WindowManager& windows = app.windows();
  if (!windows.get_by_label(kRecorderLabel)) return fail("recorder window missing");
  auto monitor = recorder_monitor(windows);
  if (!monitor) return fail("no monitor");

  auto region = recording_region(monitor->x, monitor->y, monitor->width, monitor->height, nx, ny,
                                 nw, nh);
  if (!region) return fail(region.error());

  auto folder = app.files().temp_dir();
  if (!folder) return fail(folder.error());
  const fs::path output = *folder / kRecordingFileName;

  const EncoderProfile& profile = app.platform().encoder_profile();
  auto args = record_args_for(profile, fps, *region, audio_device, to_string_lossy(output));

  SidecarProcess& runner = app.processes();
  auto command = runner.command("ffmpeg");
  if (!command) return fail(command.error());
  command->args(std::move(args));
  auto spawned = runner.spawn(*command);
  if (!spawned) return fail(spawned.error());

  auto session = std::make_shared<EncoderSession>(std::move(spawned->child));
  state.pressed = PressedKey::none;
  state.area.put({nx, ny, nw, nh, std::chrono::steady_clock::now(), audio_device && !audio_device->empty()});
  state.session.put(session);
  state.temp_path.put(output);
  app.state<OverlayState>().recording_runs = true;
  // The page has drawn its picture of the screen; while the recording runs
  // only the outline and the bar are left of the window, so the copies held
  // to serve and back it go.
  state.picture = nullptr;
  (void)windows.set_backdrop(kRecorderLabel, nullptr, 0);
  // An encoder that ends by itself (killed, disk full, device gone) is told
  // to the page at once; the page then stops the recording to keep what it can.
  auto tell_page = [&app](const char* event, std::string error) {
    Json payload = Json::object();
    payload["error"] = std::move(error);
    app.runtime().run_on_main_loop(
        [&app, event, payload] { (void)app.bridge().emit_to(kRecorderLabel, event, payload); });
  };
  EncoderWatch watch;
  watch.on_own_end = [tell_page](const EncoderEnd& end) { tell_page("rec:failed", encoder_end_text(end)); };
  // A source that goes mid-recording (unplugged, unloaded, its server gone)
  // ends only the sound; the page stops showing a microphone.
  watch.audio_input = record_audio_input(profile, audio_device);
  watch.on_audio_lost = [tell_page](const std::string& line) { tell_page("rec:mic-lost", line); };
  app.tasks().spawn(EncoderSession::watch(session, std::move(spawned->events), std::move(watch)));
  return {};
}

asio::awaitable<Result<std::string>> stop_video_recording(App& app, RecState& state) {
  auto session = take_session(app, state);
  auto path = state.temp_path.copy();
  if (!session || !*session) co_return fail("not recording");

  (*session)->request_stop(app.tasks());
  EncoderEnd end = co_await (*session)->wait_end();
  // Closes the encoder's standard input; the process has ended.
  (*session)->release();
  if (!path) co_return fail("no output path");

  // What the save dialog is opened for must play: a stop before the first
  // frame, a device that never opened or a full disk leave a file without video.
  auto video = co_await probe_video(app, *path);
  const bool has_video = video ? (*video && **video > 0) : (*session)->frames_written();
  if (!has_video) {
    if (auto kept = state.temp_path.take()) (void)app.files().remove_file(*kept);
    std::string text = "the recording holds no video";
    if (!end.said.telling().empty()) text += ": " + end.said.telling();
    co_return fail(text);
  }
  co_return to_string_lossy(*path);
}

void discard_video_recording(App& app, RecState& state) {
  if (auto session = take_session(app, state); session && *session) {
    (*session)->kill();  // no "q": the partial file is thrown away
    (*session)->release();
  }
  // The ending encoder may still hold the file; it goes all the same.
  if (auto path = state.temp_path.take()) (void)app.files().remove_file(*path);
}

Status save_recording(App& app, const std::string& temp, const std::string& dest,
                      const FileSystem::Progress& progress) {
  return move_file(app.files(), temp, dest, progress);
}

asio::awaitable<Result<std::optional<double>>> probe_video(App& app, const fs::path& path) {
  SidecarProcess& runner = app.processes();
  auto command = runner.command("ffprobe");
  if (!command) co_return fail(command.error());
  command->args(ffprobe_video_args(to_string_lossy(path)));
  auto output = co_await collect_output(runner, *command);
  if (!output) co_return fail(output.error());
  co_return parse_probe_video_seconds(output->stdout_bytes);
}

asio::awaitable<void> recover_recording(App& app, fs::path path, std::string what) {
  FileSystem& files = app.files();
  auto size = files.file_size(path);
  if (!size) co_return;
  // Without the prober any bytes may be the user's; with it, only video is.
  bool keep = *size > 0;
  if (auto video = co_await probe_video(app, path)) keep = *video && **video > 0;
  if (!keep) {
    (void)files.remove_file(path);
    co_return;
  }
  if (auto moved = move_to_videos(files, path))
    say(what + " was moved to " + to_string_lossy(*moved));
  else
    say(what + " could not be moved out of " + to_string_lossy(path) + ": " + moved.error());
}

std::optional<fs::path> left_recording(App& app) {
  auto folder = app.files().temp_dir();
  if (!folder) return std::nullopt;
  fs::path left = *folder / kRecordingFileName;
  if (!app.files().file_size(left)) return std::nullopt;
  // Held as the unsaved recording until it has been dealt with, so a start
  // cannot write over it meanwhile.
  app.state<RecState>().left_by_earlier_run = true;
  app.state<RecState>().temp_path.put(left);
  return left;
}

asio::awaitable<void> recover_left_recording(App& app, fs::path left) {
  co_await recover_recording(app, left, "a recording left by an earlier run");
  app.state<RecState>().temp_path.take();
  app.state<RecState>().left_by_earlier_run = false;
}

Json recording_status(App& app, RecState& state) {
  Json status = Json::object();
  auto session = state.session.copy();
  if (session && *session) {
    if (auto end = (*session)->wait_end_for(std::chrono::milliseconds(0)); end && !end->asked) {
      status["state"] = "ended";
      status["error"] = encoder_end_text(*end);
      return status;
    }
    const PressedKey pressed = state.pressed.load();
    status["state"] = pressed == PressedKey::stop ? "stopped" : pressed == PressedKey::discard ? "discarded" : "recording";
    RecordingArea area = state.area.copy().value_or(RecordingArea{.started = std::chrono::steady_clock::now()});
    auto ran = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - area.started);
    status["elapsedMs"] = ran.count();
    status["nx"] = area.nx;
    status["ny"] = area.ny;
    status["nw"] = area.nw;
    status["nh"] = area.nh;
    status["audio"] = area.audio;
    return status;
  }
  if (auto kept = state.temp_path.copy(); kept && !state.left_by_earlier_run.load() && app.files().file_size(*kept)) {
    status["state"] = "kept";
    status["path"] = to_string_lossy(*kept);
    return status;
  }
  status["state"] = "idle";
  return status;
}

asio::awaitable<void> finish_recordings_for_quit(App& app) {
  RecState& state = app.state<RecState>();
  if (auto session = take_session(app, state); session && *session) {
    EncoderSession& encoder = **session;
    // No time to wait for first frames: without them there is nothing to keep.
    if (encoder.frames_written()) encoder.request_stop(app.tasks());
    else encoder.kill();
    if (!encoder.wait_end_for(kQuitStopWait)) {
      encoder.kill();
      (void)encoder.wait_end_for(1s);
    }
    encoder.release();
  }
  if (auto path = state.temp_path.take()) co_await recover_recording(app, *path, "the unsaved recording");
}

}  // namespace vellumin
