#pragma once
#include <filesystem>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "platform/app.hpp"
#include "recording/rec_state.hpp"

namespace vellumin {

inline constexpr const char* kRecordingFileName = "vellumin-recording.mp4";

// Refuses while a recording runs, and while the last one has been neither
// saved nor discarded. The encoder's watcher sends "rec:failed" with
// {"error": text} to the recorder page when the encoder ends on its own,
// and "rec:mic-lost" with {"error": the encoder's line} when the audio
// source fails while the video goes on.
Status start_video_recording(App& app, RecState& state, double nx, double ny, double nw,
                             double nh, uint32_t fps, std::optional<std::string> audio_device);
// Asks the encoder to finish (once it has written its first frames, within a
// bound), waits for its end and answers the temporary file's path; a file
// without video is deleted and answered as an error. Holds no lock across the waits.
asio::awaitable<Result<std::string>> stop_video_recording(App& app, RecState& state);
void discard_video_recording(App& app, RecState& state);
// Where the recording stands, for a recorder page loaded afresh (its web
// process was replaced): {"state": "recording" | "stopped" | "discarded",
// "elapsedMs", "nx", "ny", "nw", "nh", "audio"} while the encoder runs ("stopped" and
// "discarded": that key was pressed, the page has yet to finish it);
// {"state": "ended", "error"} when it ended on its own; {"state": "kept",
// "path"} for a finished recording neither saved nor discarded; else
// {"state": "idle"}.
Json recording_status(App& app, RecState& state);
// Copies `temp` to `dest`, then deletes `temp`; a long copy calls `progress`
// as it goes. Blocks for the whole copy: run it off the main loop.
Status save_recording(App& app, const std::string& temp, const std::string& dest,
                      const FileSystem::Progress& progress = {});

// The video in `path`, from the prober beside the encoder: its length in
// seconds (0 for a stream with nothing in it), or none without video. An
// error when the prober cannot be run.
asio::awaitable<Result<std::optional<double>>> probe_video(App& app, const std::filesystem::path& path);

// A recording that must not stay in the temporary folder: with video it is
// moved to the user's videos folder as "Vellumin_recovered_<stamp>.mp4" and
// one line on standard error says where; without video it is deleted.
// `what` names it in that line.
asio::awaitable<void> recover_recording(App& app, std::filesystem::path path, std::string what);
// Start-up: the recording file that a run that died left in the temporary
// folder, if any, held meanwhile as the unsaved recording; then its recovery.
std::optional<std::filesystem::path> left_recording(App& app);
asio::awaitable<void> recover_left_recording(App& app, std::filesystem::path left);
// Quitting: a running recording is finished (or killed when it cannot
// finish in time) and kept like an unsaved one. Blocks its worker for a few
// seconds at most.
asio::awaitable<void> finish_recordings_for_quit(App& app);

}  // namespace vellumin
