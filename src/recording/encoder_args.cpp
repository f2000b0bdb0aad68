#include "recording/encoder_args.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace vellumin {

namespace {

constexpr int64_t kMin32 = std::numeric_limits<int32_t>::min();
constexpr int64_t kMax32 = std::numeric_limits<int32_t>::max();

// Rounds toward zero to an even number: 683 -> 682, -3 -> -2.
int64_t even_toward_zero(int64_t v) { return v - v % 2; }

std::string size_text(const RecordingRegion& region) {
  return std::to_string(region.w) + "x" + std::to_string(region.h);
}

void append_video_codec(std::vector<std::string>& args) {
  args.insert(args.end(), {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-preset", "veryfast"});
}

bool has_audio(const std::optional<std::string>& device) { return device && !device->empty(); }

// ":0" names no screen, so x11grab is told screen 0; ":0.1" is kept as it is.
// An empty display stays empty: the encoder then uses $DISPLAY.
std::string x11_input(const std::string& display, const RecordingRegion& region) {
  std::string input = display;
  auto colon = display.rfind(':');
  if (colon != std::string::npos && display.find('.', colon) == std::string::npos) input += ".0";
  return input + "+" + std::to_string(region.x) + "," + std::to_string(region.y);
}

}  // namespace

int32_t round_to_i32(double value) {
  if (std::isnan(value)) return 0;
  double r = std::round(value);  // halves away from zero
  if (r <= double(kMin32)) return int32_t(kMin32);
  if (r >= double(kMax32)) return int32_t(kMax32);
  return int32_t(r);
}

Result<RecordingRegion> recording_region(int32_t mx, int32_t my, uint32_t mw, uint32_t mh,
                                         double nx, double ny, double nw, double nh) {
  // 64-bit sums: fractions far outside 0..1 would overflow 32 bits. The edges
  // are clamped so the rectangle stays inside the monitor.
  const int64_t left = mx, top = my;
  const int64_t right = left + int64_t(mw), bottom = top + int64_t(mh);

  int64_t x = std::clamp<int64_t>(left + round_to_i32(nx * double(mw)), left, kMax32);
  int64_t y = std::clamp<int64_t>(top + round_to_i32(ny * double(mh)), top, kMax32);
  int64_t w = std::min<int64_t>(round_to_i32(nw * double(mw)), right - x);
  int64_t h = std::min<int64_t>(round_to_i32(nh * double(mh)), bottom - y);
  w = even_toward_zero(w);
  h = even_toward_zero(h);
  if (w < 2 || h < 2) return fail("region too small");
  return RecordingRegion{int32_t(x), int32_t(y), int32_t(w), int32_t(h)};
}

std::vector<std::string> ffmpeg_record_args(uint32_t fps, const RecordingRegion& region,
                                            const std::optional<std::string>& audio_device,
                                            const std::string& output_path) {
  std::vector<std::string> args = {"-y",
                                   "-hide_banner",
                                   "-f",
                                   "gdigrab",
                                   "-framerate",
                                   std::to_string(fps),
                                   "-offset_x",
                                   std::to_string(region.x),
                                   "-offset_y",
                                   std::to_string(region.y),
                                   "-video_size",
                                   size_text(region),
                                   "-i",
                                   "desktop"};
  const bool audio = has_audio(audio_device);
  if (audio) args.insert(args.end(), {"-f", "dshow", "-i", "audio=" + *audio_device});
  append_video_codec(args);
  if (audio) args.insert(args.end(), {"-c:a", "aac"});
  args.push_back(output_path);
  return args;
}

std::vector<std::string> ffmpeg_record_args_x11(uint32_t fps, const RecordingRegion& region,
                                                const std::optional<std::string>& audio_device,
                                                const std::string& output_path,
                                                const std::string& display) {
  // Progress four times a second on standard output ("out_time_us=..."), and
  // on standard error only what went wrong: its last line says why a run ended.
  std::vector<std::string> args = {"-y",          "-hide_banner", "-loglevel",     "warning", "-nostats",
                                   "-progress",   "pipe:1",       "-stats_period", "0.25",    "-f",
                                   "x11grab",     "-framerate",   std::to_string(fps),        "-video_size",
                                   size_text(region), "-i",       x11_input(display, region)};
  const bool audio = has_audio(audio_device);
  if (audio) args.insert(args.end(), {"-f", "pulse", "-i", *audio_device});
  append_video_codec(args);
  // The grab's own rate is only what its first frames' times suggest (small
  // regions grabbed on a busy machine read as 120 or 30000/1001 fps): the
  // output rate is stated, so every file is constant at `fps`, frames
  // repeated or dropped to keep to it.
  args.insert(args.end(), {"-r", std::to_string(fps)});
  if (audio) args.insert(args.end(), {"-c:a", "aac"});
  // A key frame each second starts a fragment, and each fragment reaches the
  // file at once: a killed encoder leaves at most the last second or so
  // unplayable (the moov of a plain MP4 is written only at the end).
  // Without the encoder's lookahead a frame reaches the file a second or so
  // after it was grabbed rather than two or three.
  args.insert(args.end(), {"-tune", "zerolatency", "-force_key_frames", "expr:gte(t,n_forced)", "-movflags",
                           "+frag_keyframe+empty_moov+default_base_moof", "-flush_packets", "1"});
  args.push_back(output_path);
  return args;
}

std::vector<std::string> record_args_for(const EncoderProfile& profile, uint32_t fps,
                                         const RecordingRegion& region,
                                         const std::optional<std::string>& audio_device,
                                         const std::string& output_path) {
  switch (profile.kind) {
    case EncoderProfile::Kind::X11grab:
      return ffmpeg_record_args_x11(fps, region, audio_device, output_path, profile.display);
    case EncoderProfile::Kind::Gdigrab:
      break;
  }
  return ffmpeg_record_args(fps, region, audio_device, output_path);
}

std::string record_audio_input(const EncoderProfile& profile, const std::optional<std::string>& audio_device) {
  if (!has_audio(audio_device)) return {};
  switch (profile.kind) {
    case EncoderProfile::Kind::X11grab:
      return *audio_device;
    case EncoderProfile::Kind::Gdigrab:
      break;
  }
  return "audio=" + *audio_device;
}

std::vector<std::string> ffprobe_video_args(const std::string& path) {
  return {"-v", "error", "-select_streams", "v", "-show_entries", "stream=codec_type,duration",
          "-of", "default=noprint_wrappers=1", path};
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(pos));
      break;
    }
    std::string_view line = text.substr(pos, end - pos);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    pos = end + 1;
  }
  return lines;
}

std::optional<double> parse_probe_video_seconds(std::string_view text) {
  // "codec_type=video" then "duration=5.000000" (or "duration=N/A") per stream.
  std::optional<double> longest;
  bool in_video = false;
  for (std::string_view line : split_lines(text)) {
    if (line.starts_with("codec_type=")) {
      in_video = line == "codec_type=video";
      if (in_video) longest = std::max(longest.value_or(0.0), 0.0);
    } else if (in_video && line.starts_with("duration=")) {
      std::string value(line.substr(9));
      char* rest = nullptr;
      double seconds = std::strtod(value.c_str(), &rest);
      if (rest != value.c_str() && std::isfinite(seconds) && seconds > *longest) longest = seconds;
    }
  }
  return longest;
}

std::vector<std::string> ffmpeg_list_devices_args() {
  return {"-hide_banner", "-list_devices", "true", "-f", "dshow", "-i", "dummy"};
}

std::vector<std::string> ffmpeg_list_devices_args_pulse() {
  return {"-hide_banner", "-sources", "pulse"};
}

}  // namespace vellumin
