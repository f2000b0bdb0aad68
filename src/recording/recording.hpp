#pragma once
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "platform/app.hpp"
#include "shell/state.hpp"

namespace vellumin {

inline constexpr const char* kRecordingFileName = "vellumin-recording.mp4";

Status start_video_recording(App& app, RecState& state, double nx, double ny, double nw,
                             double nh, uint32_t fps, std::optional<std::string> audio_device);
// Asks the encoder to finish ("q"), drains every event up to its end and
// answers the temporary file's path. Holds no lock across the write or the wait.
asio::awaitable<Result<std::string>> stop_video_recording(RecState& state);
void discard_video_recording(App& app, RecState& state);
Status save_recording(App& app, const std::string& temp, const std::string& dest);

}  // namespace vellumin
