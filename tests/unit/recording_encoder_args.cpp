/*
 * Tests for the recording helpers that turn a monitor rectangle and fractional offsets and sizes
 * into an even-sized pixel region, and that build ffmpeg and ffprobe argument vectors. The region
 * from recording_region is the rectangle that ffmpeg_record_args and ffmpeg_record_args_x11 print
 * into their offset, size or input arguments. record_args_for chooses between those two builders
 * by profile kind. The ffprobe arguments produce key=value lines that parse_probe_video_seconds
 * reads. The tests share no state and may run in any order.
 */
#include <cmath>
#include <limits>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "recording/encoder_args.hpp"

namespace vellumin {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::Not;
using ::testing::Contains;

// Edge inputs for the tests below; the int32 bounds are the saturated results expected from
// out-of-range doubles.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
constexpr int32_t kMax = std::numeric_limits<int32_t>::max();

// Halves move away from zero (2.5 gives 3, -0.5 gives -1), NaN gives 0, and anything beyond int32
// saturates. 2147483646.6 rounds to 2147483647, which is kMax; -2147483648.4 rounds to kMin.
TEST(RoundToI32, HalvesAwayFromZeroSaturatingNanIsZero) {
  struct Case {
    double in;
    int32_t out;
  } cases[] = {
      {0.0, 0},          {202.5, 203},     {-202.5, -203},    {2.5, 3},
      {1.4, 1},          {-1.4, -1},       {0.49999, 0},      {-0.5, -1},
      {kNaN, 0},         {kInf, kMax},     {-kInf, kMin},     {3e9, kMax},
      {-3e9, kMin},      {2147483646.6, kMax}, {-2147483648.4, kMin},
  };
  for (const auto& c : cases) EXPECT_EQ(round_to_i32(c.in), c.out) << c.in;
}

// The monitor has origin mx,my and size mw,mh in pixels; nx, ny, nw and nh are fractions of that
// size.
struct RegionCase {
  const char* name;
  int32_t mx, my;
  uint32_t mw, mh;
  double nx, ny, nw, nh;
  std::optional<RecordingRegion> want;  // none: "region too small"
};

// Lets gtest print a failing case by its name instead of dumping the struct's bytes.
void PrintTo(const RegionCase& c, std::ostream* os) { *os << c.name; }

class RecordingRegionTest : public ::testing::TestWithParam<RegionCase> {};

// A success must equal the whole expected rectangle; a failure must carry exactly the text "region
// too small".
TEST_P(RecordingRegionTest, MatchesTheWorkedExample) {
  const auto& c = GetParam();
  auto got = recording_region(c.mx, c.my, c.mw, c.mh, c.nx, c.ny, c.nw, c.nh);
  if (c.want) {
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, *c.want);
  } else {
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "region too small");
  }
}

// Worked numbers for MonitorLeftOfPrimary: x = -2560 + 0.25*2560 = -1920, y = 0.125*1440 = 180, w
// = 0.375*2560 = 960, h = 0.5*1440 = 720. In OddWidthLosesOne, 683 becomes the even 682. In
// WidthClampedAtRightEdge, x = 1728 leaves 1920 - 1728 = 192 of the requested 960. A left overhang
// only moves x to the edge and keeps the width. An offset of 1.0 lands on the far edge and leaves
// nothing. NaN offsets count as 0, so the region starts at the monitor's origin.
INSTANTIATE_TEST_SUITE_P(
    Cases, RecordingRegionTest,
    ::testing::Values(
        RegionCase{"FullMonitor", 0, 0, 1920, 1080, 0, 0, 1, 1, RecordingRegion{0, 0, 1920, 1080}},
        RegionCase{"MonitorLeftOfPrimary", -2560, 0, 2560, 1440, 0.25, 0.125, 0.375, 0.5,
                   RecordingRegion{-1920, 180, 960, 720}},
        RegionCase{"OddWidthLosesOne", 0, 0, 1366, 768, 0, 0, 0.5, 0.5,
                   RecordingRegion{0, 0, 682, 384}},
        RegionCase{"HalfPixelRoundsUp", 0, 0, 1920, 1080, 0, 0.1875, 0.5, 0.5,
                   RecordingRegion{0, 203, 960, 540}},
        RegionCase{"WidthClampedAtRightEdge", 0, 0, 1920, 1080, 0.9, 0, 0.5, 1,
                   RecordingRegion{1728, 0, 192, 1080}},
        RegionCase{"LeftEdgeClampedWidthKept", 0, 0, 1920, 1080, -0.1, 0, 0.5, 1,
                   RecordingRegion{0, 0, 960, 1080}},
        RegionCase{"TopEdgeClampedOnOffsetMonitor", 100, 50, 1000, 1000, 0, -0.5, 0.5, 0.5,
                   RecordingRegion{100, 50, 500, 500}},
        RegionCase{"HeightClampedAtBottomEdge", 0, 0, 1920, 1080, 0, 0.75, 0.5, 1,
                   RecordingRegion{0, 810, 960, 270}},
        // nw * mw = 1.4 rounds to 1, made even 0.
        RegionCase{"WidthOneIsTooSmall", 0, 0, 1000, 1000, 0, 0, 0.0014, 0.5, std::nullopt},
        // nw * mw = 2.5 rounds to 3, made even 2.
        RegionCase{"WidthTwoIsAccepted", 0, 0, 1000, 1000, 0, 0, 0.0025, 0.5,
                   RecordingRegion{0, 0, 2, 500}},
        RegionCase{"BeginsRightOfMonitor", 0, 0, 1920, 1080, 1.2, 0, 0.5, 0.5, std::nullopt},
        RegionCase{"BeginsBelowMonitor", 0, 0, 1920, 1080, 0, 1.0, 0.5, 0.5, std::nullopt},
        RegionCase{"NanOffsetsAreZero", 10, 20, 1920, 1080, kNaN, kNaN, 0.5, 0.5,
                   RecordingRegion{10, 20, 960, 540}},
        RegionCase{"NanSizeIsTooSmall", 0, 0, 1920, 1080, 0, 0, kNaN, 0.5, std::nullopt},
        RegionCase{"NegativeSizeIsTooSmall", 0, 0, 1920, 1080, 0.5, 0.5, -0.25, 0.25, std::nullopt},
        RegionCase{"NegativeOddSizeStaysTooSmall", 0, 0, 1000, 1000, 0, 0, -0.003, 0.5, std::nullopt},
        // Huge fractions saturate; the 64-bit sums keep the rectangle on the monitor.
        RegionCase{"HugeSizeClampedToMonitor", -2560, -1440, 2560, 1440, 0, 0, 1e12, 1e12,
                   RecordingRegion{-2560, -1440, 2560, 1440}},
        RegionCase{"HugeOffsetFromFarRightMonitorIsTooSmall", 2147480000, 0, 3000, 1000, 1e12, 0,
                   0.5, 0.5, std::nullopt},
        RegionCase{"HugeNegativeOffsetClampedToLeftEdge", -2147483000, 0, 3000, 1000, -1e12, 0, 0.5,
                   0.5, RecordingRegion{-2147483000, 0, 1500, 500}},
        RegionCase{"InfiniteOffsetIsTooSmall", 0, 0, 1920, 1080, kInf, 0, 0.5, 0.5, std::nullopt},
        // A monitor reaching past the 32-bit range still yields a 32-bit rectangle inside it.
        RegionCase{"MonitorPastThe32BitRange", 2147483000, 0, 4000000000u, 1000, 1, 0, 1, 0.5,
                   RecordingRegion{kMax, 0, 2147483646, 500}}),
    [](const auto& info) { return std::string(info.param.name); });

// Sweeps extreme, fractional and NaN values over an odd-sized monitor with a negative x. Every
// accepted region must lie inside the monitor and be even and at least 2 in each dimension.
TEST(RecordingRegion, ResultAlwaysLiesInsideTheMonitor) {
  const double fractions[] = {-1e12, -3.5, -1, -0.25, 0, 0.0013, 0.3, 0.5, 0.999, 1, 1.7, 1e12, kNaN};
  const int32_t mx = -7, my = 3;
  const uint32_t mw = 1001, mh = 777;
  for (double nx : fractions)
    for (double nw : fractions)
      for (double nh : {0.5, 2.0, -1.0}) {
        auto got = recording_region(mx, my, mw, mh, nx, 0.25, nw, nh);
        // A rejected input yields no rectangle, so only successes are checked.
        if (!got) continue;
        EXPECT_GE(got->x, mx);
        EXPECT_GE(got->y, my);
        // Widened to int64 so the right edge cannot overflow int32 near the range limit.
        EXPECT_LE(int64_t(got->x) + got->w, int64_t(mx) + mw) << nx << " " << nw;
        EXPECT_LE(int64_t(got->y) + got->h, int64_t(my) + mh);
        EXPECT_EQ(got->w % 2, 0);
        EXPECT_EQ(got->h % 2, 0);
        EXPECT_GE(got->w, 2);
        EXPECT_GE(got->h, 2);
      }
}

// Global flags come first, then the gdigrab input with its framerate, offset and size, then the
// encoder options, and the output path last, giving 21 elements.
TEST(FfmpegRecordArgs, WithoutAudioHas21Arguments) {
  auto args = ffmpeg_record_args(30, {0, 0, 682, 384}, std::nullopt, "C:\\Temp\\vellumin-recording.mp4");
  EXPECT_THAT(args, ElementsAre("-y", "-hide_banner", "-f", "gdigrab", "-framerate", "30", "-offset_x",
                                "0", "-offset_y", "0", "-video_size", "682x384", "-i", "desktop",
                                "-c:v", "libx264", "-pix_fmt", "yuv420p", "-preset", "veryfast",
                                "C:\\Temp\\vellumin-recording.mp4"));
}

// Audio inserts "-f dshow -i audio=<device>" after the video input and "-c:a aac" after the video
// options, giving 27 elements. The device name and the output path each stay one element despite
// their spaces, so no shell quoting is involved.
TEST(FfmpegRecordArgs, WithAudioHas27ArgumentsAndTheDeviceAsOneArgument) {
  auto args = ffmpeg_record_args(30, {-1920, 180, 960, 720}, std::string("Microphone (USB Audio Device)"),
                                 "/tmp/out file.mp4");
  EXPECT_THAT(args, ElementsAre("-y", "-hide_banner", "-f", "gdigrab", "-framerate", "30", "-offset_x",
                                "-1920", "-offset_y", "180", "-video_size", "960x720", "-i", "desktop",
                                "-f", "dshow", "-i", "audio=Microphone (USB Audio Device)", "-c:v",
                                "libx264", "-pix_fmt", "yuv420p", "-preset", "veryfast", "-c:a", "aac",
                                "/tmp/out file.mp4"));
}

// Both an absent and an empty device give the silent 21-element form. Index 5 is the framerate,
// which passes 0 through, and index 9 is offset_y.
TEST(FfmpegRecordArgs, EmptyDeviceMeansNoAudio) {
  for (const auto& device : {std::optional<std::string>{}, std::optional<std::string>{""}}) {
    auto args = ffmpeg_record_args(0, {2, -4, 2, 2}, device, "out.mp4");
    EXPECT_EQ(args.size(), 21u);
    EXPECT_THAT(args, Not(Contains("dshow")));
    EXPECT_THAT(args, Not(Contains("-c:a")));
    EXPECT_EQ(args[5], "0");
    EXPECT_EQ(args[9], "-4");
  }
}

// The largest uint32 framerate prints unsigned. Element 17 is the device copied verbatim after
// "audio=", keeping its spaces and quotes.
TEST(FfmpegRecordArgs, DeviceTextIsNotTrimmedOrQuoted) {
  auto args = ffmpeg_record_args(4294967295u, {0, 0, 2, 2}, std::string(" \"Mic\" "), "o.mp4");
  ASSERT_EQ(args.size(), 27u);
  EXPECT_EQ(args[5], "4294967295");
  EXPECT_EQ(args[17], "audio= \"Mic\" ");
}

// The X11 form adds quieter logging, progress on stdout every 0.25 s, an input of
// display.screen+x,y, an output rate equal to the framerate, zero-latency tuning, forced
// keyframes, fragmented-MP4 flags and packet flushing. That gives 34 elements without audio.
TEST(FfmpegRecordArgsX11, WithoutAudio) {
  auto args = ffmpeg_record_args_x11(30, {100, 200, 640, 480}, std::nullopt, "/tmp/v/rec.mp4", ":0");
  EXPECT_THAT(args, ElementsAre("-y", "-hide_banner", "-loglevel", "warning", "-nostats", "-progress", "pipe:1",
                                "-stats_period", "0.25", "-f", "x11grab", "-framerate", "30", "-video_size",
                                "640x480", "-i", ":0.0+100,200", "-c:v", "libx264", "-pix_fmt",
                                "yuv420p", "-preset", "veryfast", "-r", "30", "-tune", "zerolatency", "-force_key_frames", "expr:gte(t,n_forced)",
                                "-movflags", "+frag_keyframe+empty_moov+default_base_moof", "-flush_packets",
                                "1", "/tmp/v/rec.mp4"));
}

// A Pulse source goes in as "-f pulse -i <source>" with no "audio=" prefix, and "-c:a aac" sits
// after "-r" and before "-tune".
TEST(FfmpegRecordArgsX11, WithPulseSource) {
  auto args = ffmpeg_record_args_x11(25, {0, 0, 1920, 1080}, std::string("alsa_input.usb mic"),
                                     "/tmp/a b.mp4", ":1.0");
  EXPECT_THAT(args, ElementsAre("-y", "-hide_banner", "-loglevel", "warning", "-nostats", "-progress", "pipe:1",
                                "-stats_period", "0.25", "-f", "x11grab", "-framerate", "25", "-video_size",
                                "1920x1080", "-i", ":1.0+0,0", "-f", "pulse", "-i", "alsa_input.usb mic",
                                "-c:v", "libx264", "-pix_fmt", "yuv420p", "-preset", "veryfast", "-r", "25",
                                "-c:a", "aac", "-tune", "zerolatency", "-force_key_frames", "expr:gte(t,n_forced)", "-movflags",
                                "+frag_keyframe+empty_moov+default_base_moof", "-flush_packets", "1",
                                "/tmp/a b.mp4"));
}

// ".0" is added only when the part after the colon has no screen number, so a dot in the host name
// does not count. An empty display adds nothing, and a negative x prints as "+-8". An empty device
// string still means no audio, hence 34 elements.
TEST(FfmpegRecordArgsX11, DisplayGetsAScreenNumberOnlyWhenItHasNone) {
  struct Case {
    const char* display;
    const char* input;
  } cases[] = {
      {":0", ":0.0+-8,16"},
      {":0.0", ":0.0+-8,16"},
      {":99.1", ":99.1+-8,16"},
      {"localhost:10", "localhost:10.0+-8,16"},
      {"host.example:10", "host.example:10.0+-8,16"},
      {"host.example:10.2", "host.example:10.2+-8,16"},
      {"", "+-8,16"},
  };
  for (const auto& c : cases) {
    auto args = ffmpeg_record_args_x11(30, {-8, 16, 2, 2}, std::string(""), "o.mp4", c.display);
    ASSERT_EQ(args.size(), 34u);
    EXPECT_EQ(args[16], c.input) << c.display;
  }
}

// With the Gdigrab kind the ":5" display is ignored; with X11grab it is passed through as the
// display.
TEST(RecordArgsFor, PicksTheProfilesVector) {
  RecordingRegion region{10, 20, 30, 40};
  std::optional<std::string> mic = "mic";
  EXPECT_EQ(record_args_for({EncoderProfile::Kind::Gdigrab, ":5"}, 30, region, mic, "o.mp4"),
            ffmpeg_record_args(30, region, mic, "o.mp4"));
  EXPECT_EQ(record_args_for({EncoderProfile::Kind::X11grab, ":5"}, 30, region, mic, "o.mp4"),
            ffmpeg_record_args_x11(30, region, mic, "o.mp4", ":5"));
}

// The dshow listing needs a dummy input to make ffmpeg print devices; the Pulse listing uses
// -sources.
TEST(ListDevicesArgs, ExactVectors) {
  EXPECT_THAT(ffmpeg_list_devices_args(),
              ElementsAreArray({"-hide_banner", "-list_devices", "true", "-f", "dshow", "-i", "dummy"}));
  EXPECT_THAT(ffmpeg_list_devices_args_pulse(), ElementsAreArray({"-hide_banner", "-sources", "pulse"}));
}

// A duration counts only after a codec_type=video line, and the result is the largest video
// duration. CRLF endings are accepted, and N/A reads as 0 while still marking a video stream
// present. Input with no video stream gives no value.
TEST(ProbeVideoSeconds, TheLongestVideoStreamOrNone) {
  struct Case {
    const char* name;
    const char* text;
    std::optional<double> seconds;
  } cases[] = {
      {"one stream", "codec_type=video\nduration=5.000000\n", 5.0},
      {"line ends with CR", "codec_type=video\r\nduration=2.5\r\n", 2.5},
      {"a stream of no length", "codec_type=video\nduration=0.000000\n", 0.0},
      {"length unknown", "codec_type=video\nduration=N/A\n", 0.0},
      {"two streams", "codec_type=video\nduration=1.0\ncodec_type=video\nduration=4.0\n", 4.0},
      {"only audio", "codec_type=audio\nduration=9.0\n", std::nullopt},
      {"audio's length is not video's", "codec_type=video\nduration=1.0\ncodec_type=audio\nduration=9.0\n", 1.0},
      {"nothing", "", std::nullopt},
  };
  for (auto& c : cases) EXPECT_EQ(parse_probe_video_seconds(c.text), c.seconds) << c.name;
}

// Selects only the video streams and only their codec_type and duration entries, without section
// wrappers. This yields the bare key=value lines that parse_probe_video_seconds expects, and the
// path stays one element.
TEST(ProbeVideoSeconds, AsksForTheVideoStreamsOfOneFile) {
  EXPECT_THAT(ffprobe_video_args("/tmp/a b.mp4"),
              ElementsAre("-v", "error", "-select_streams", "v", "-show_entries", "stream=codec_type,duration",
                          "-of", "default=noprint_wrappers=1", "/tmp/a b.mp4"));
}

}  // namespace
}  // namespace vellumin
