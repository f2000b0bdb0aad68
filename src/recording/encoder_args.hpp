#pragma once
// The encoder's command lines, as pure functions.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.hpp"
#include "platform/result.hpp"

namespace vellumin {

struct RecordingRegion {
  int32_t x = 0, y = 0, w = 0, h = 0;
  bool operator==(const RecordingRegion&) const = default;
};

// Rounds half away from zero, saturating at the 32-bit bounds; NaN gives 0.
int32_t round_to_i32(double value);

// Fractions of the monitor to physical pixels; "region too small" below 2 x 2.
Result<RecordingRegion> recording_region(int32_t mx, int32_t my, uint32_t mw, uint32_t mh,
                                         double nx, double ny, double nw, double nh);

// The Windows recording command line: 21 arguments, 27 with an audio device.
std::vector<std::string> ffmpeg_record_args(uint32_t fps, const RecordingRegion& region,
                                            const std::optional<std::string>& audio_device,
                                            const std::string& output_path);

// The Linux recording command line: x11grab of `display` at the region's
// offset, PulseAudio for the audio device. It reports its progress as
// "key=value" lines on standard output, keeps standard error for warnings and
// errors, and writes a fragmented MP4 at a constant `fps` with a fragment
// each second, so the file stays playable up to its last second whatever
// ends the encoder.
std::vector<std::string> ffmpeg_record_args_x11(uint32_t fps, const RecordingRegion& region,
                                                const std::optional<std::string>& audio_device,
                                                const std::string& output_path,
                                                const std::string& display);

// The argument vector for this platform's profile.
std::vector<std::string> record_args_for(const EncoderProfile& profile, uint32_t fps,
                                         const RecordingRegion& region,
                                         const std::optional<std::string>& audio_device,
                                         const std::string& output_path);

// The audio input of that command line as the encoder names it in its
// messages ("audio=NAME" for DirectShow, the source for PulseAudio); empty
// without audio.
std::string record_audio_input(const EncoderProfile& profile, const std::optional<std::string>& audio_device);

// The probe of a recording: its video streams and their durations.
std::vector<std::string> ffprobe_video_args(const std::string& path);
// The longest video stream's duration in seconds from the probe's standard
// output; none without a video stream. A stream of no length gives 0.
std::optional<double> parse_probe_video_seconds(std::string_view stdout_bytes);

// A tool's output as lines: each without its "\n" and, after one, without one
// "\r"; a tail without "\n" counts only when it is not empty.
std::vector<std::string_view> split_lines(std::string_view text);

// Device listing: Windows ("-list_devices true -f dshow -i dummy") and Linux ("-sources pulse").
std::vector<std::string> ffmpeg_list_devices_args();
std::vector<std::string> ffmpeg_list_devices_args_pulse();

}  // namespace vellumin
