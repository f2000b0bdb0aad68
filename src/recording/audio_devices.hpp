#pragma once
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "platform/app.hpp"

namespace vellumin {

// Device names from the encoder's DirectShow listing on standard error.
std::vector<std::string> parse_dshow_audio_devices(std::string_view stderr_bytes);
// Source names from `ffmpeg -hide_banner -sources pulse` on standard output.
std::vector<std::string> parse_pulse_sources(std::string_view stdout_bytes);

asio::awaitable<Result<std::vector<std::string>>> list_audio_devices(App& app);

}  // namespace vellumin
