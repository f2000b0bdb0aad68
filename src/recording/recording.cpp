#include "recording/recording.hpp"

#include <cstdint>

#include "recording/encoder_args.hpp"

namespace vellumin {

namespace {

constexpr const char* kRecorderLabel = "recorder";

// The recorder window covers one monitor; its fractions refer to that monitor.
std::optional<Monitor> recorder_monitor(WindowManager& windows) {
  if (auto current = windows.current_monitor(kRecorderLabel); current && *current) return **current;
  if (auto primary = windows.primary_monitor(); primary && *primary) return **primary;
  return std::nullopt;
}

// Closes the stream however the stop task ends, so the process runner's
// later events are dropped instead of piling up.
struct StreamCloser {
  std::shared_ptr<EventStream> stream;
  ~StreamCloser() {
    if (stream) stream->close();
  }
};

}  // namespace

Status start_video_recording(App& app, RecState& state, double nx, double ny, double nw,
                             double nh, uint32_t fps, std::optional<std::string> audio_device) {
  if (state.child.has_value()) return fail("already recording");

  WindowManager& windows = app.windows();
  if (!windows.get_by_label(kRecorderLabel)) return fail("recorder window missing");
  auto monitor = recorder_monitor(windows);
  if (!monitor) return fail("no monitor");

  auto region = recording_region(monitor->x, monitor->y, monitor->width, monitor->height, nx, ny,
                                 nw, nh);
  if (!region) return fail(region.error());

  auto folder = app.files().temp_dir();
  if (!folder) return fail(folder.error());
  const std::filesystem::path output = *folder / kRecordingFileName;

  auto args = record_args_for(app.platform().encoder_profile(), fps, *region, audio_device,
                              to_string_lossy(output));

  SidecarProcess& runner = app.processes();
  auto command = runner.command("ffmpeg");
  if (!command) return fail(command.error());
  command->args(std::move(args));
  auto spawned = runner.spawn(*command);
  if (!spawned) return fail(spawned.error());

  state.child.put(std::move(spawned->child));
  // A stream left by an earlier encoder would keep collecting its output: close it.
  auto previous = state.events.take();
  state.events.put(std::move(spawned->events));
  if (previous && *previous) (*previous)->close();
  state.temp_path.put(output);
  return {};
}

asio::awaitable<Result<std::string>> stop_video_recording(RecState& state) {
  auto child = state.child.take();
  auto events = state.events.take();
  auto path = state.temp_path.copy();

  StreamCloser closer{events ? std::move(*events) : nullptr};
  if (!child || !*child) co_return fail("not recording");

  // One byte, no line end: the encoder reads it as its quit key.
  static constexpr uint8_t kQuit[] = {'q'};
  (void)(*child)->write_stdin(kQuit);

  if (closer.stream) {
    // Everything the encoder printed since the start is still queued; the
    // Terminated event comes after all of it.
    while (auto event = co_await closer.stream->recv())
      if (event->kind == ProcessEvent::Kind::Terminated) break;
    closer.stream->close();
  }

  Result<std::string> answer = path ? Result<std::string>(to_string_lossy(*path))
                                    : Result<std::string>(fail("no output path"));
  // Closes the encoder's standard input; the process has ended or ends by itself.
  child->reset();
  co_return answer;
}

void discard_video_recording(App& app, RecState& state) {
  if (auto child = state.child.take(); child && *child) {
    (void)(*child)->kill();  // no "q": the partial file is thrown away
    child->reset();
  }
  if (auto events = state.events.take(); events && *events) (*events)->close();
  // The ending encoder may still hold the file; then it stays until the next
  // recording overwrites it.
  if (auto path = state.temp_path.take()) (void)app.files().remove_file(*path);
}

Status save_recording(App& app, const std::string& temp, const std::string& dest) {
  FileSystem& files = app.files();
  // The file system refuses a copy onto itself, so `temp` is never lost here.
  if (auto copied = files.copy(temp, dest); !copied) return copied;
  (void)files.remove_file(temp);
  return {};
}

}  // namespace vellumin
