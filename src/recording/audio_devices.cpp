#include "recording/audio_devices.hpp"

#include <algorithm>

#include "platform/file_system.hpp"
#include "recording/encoder_args.hpp"

namespace vellumin {

namespace {


void add_unique(std::vector<std::string>& names, std::string_view name) {
  if (std::ranges::find(names, name) == names.end()) names.emplace_back(name);
}

bool contains(std::string_view line, std::string_view part) {
  return line.find(part) != std::string_view::npos;
}

}  // namespace

std::vector<std::string> parse_dshow_audio_devices(std::string_view stderr_bytes) {
  const std::string text = utf8_lossy(stderr_bytes);
  std::vector<std::string> names;
  bool in_audio = false;
  for (std::string_view line : split_lines(text)) {
    // The video header is tested first, so a line holding both ends the section.
    if (contains(line, "DirectShow video devices")) {
      in_audio = false;
      continue;
    }
    if (contains(line, "DirectShow audio devices")) {
      in_audio = true;
      continue;
    }
    if (!in_audio && !contains(line, "(audio)")) continue;
    size_t first = line.find('"');
    size_t last = line.rfind('"');
    if (first == std::string_view::npos || first == last) continue;
    add_unique(names, line.substr(first + 1, last - first - 1));
  }
  return names;
}

std::vector<std::string> parse_pulse_sources(std::string_view stdout_bytes) {
  // "Auto-detected sources for pulse:", then one line per source:
  // "* NAME [DESCRIPTION] (MEDIA)" for the default, "  NAME [...]" for the rest.
  // Source names hold no spaces; anything else (the heading, "Cannot list
  // sources: ...") is skipped.
  const std::string text = utf8_lossy(stdout_bytes);
  std::vector<std::string> names;
  for (std::string_view line : split_lines(text)) {
    if (!line.starts_with("* ") && !line.starts_with("  ")) continue;
    std::string_view rest = line.substr(2);
    rest = rest.substr(0, rest.find(" ["));
    if (rest.empty() || rest.front() == ' ') continue;
    add_unique(names, rest);
  }
  return names;
}

asio::awaitable<Result<std::vector<std::string>>> list_audio_devices(App& app) {
  SidecarProcess& runner = app.processes();
  const bool pulse = app.platform().encoder_profile().kind == EncoderProfile::Kind::X11grab;
  auto command = runner.command("ffmpeg");
  if (!command) co_return fail(command.error());
  command->args(pulse ? ffmpeg_list_devices_args_pulse() : ffmpeg_list_devices_args());
  // The exit code is not looked at: a listing run may end with a failure
  // status and still name its devices.
  auto output = co_await collect_output(runner, *command);
  if (!output) co_return fail(output.error());
  // dshow lists on standard error, -sources on standard output.
  co_return pulse ? parse_pulse_sources(output->stdout_bytes)
                  : parse_dshow_audio_devices(output->stderr_bytes);
}

}  // namespace vellumin
