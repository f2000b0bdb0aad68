/*
 * Tests capture_fullscreen on the in-memory platform: which monitor is captured for a given
 * pointer and monitor layout, the exact order of platform calls, the PNG data URL it answers, and
 * the error text of each failure. Each case builds a fresh TestPlatform, scripts its monitors and
 * pointer, then waits for the answer through capture_now, because the callback may run on a worker
 * thread. The chosen monitor is read from the platform's call log, where a capture is recorded as
 * "screen.capture_monitor <index>".
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "capture/fullscreen.hpp"
#include "codec/base64.hpp"
#include "codec/image_codec.hpp"
#include "test_platform.hpp"

namespace vellumin {
namespace {

using Calls = std::vector<std::string>;
using Script = MemoryPlatform::ScreenMonitorScript;

// Every answer must start with this; the tests strip it before Base64 decoding.
constexpr std::string_view kPrefix = "data:image/png;base64,";

// The geometry fields get plain values here; cases then replace one field with a failing Result
// from broken<T>() to make that getter fail.
Script screen(int32_t x, int32_t y, uint32_t width, uint32_t height, bool primary = false) {
  Script s;
  s.x = x;
  s.y = y;
  s.width = width;
  s.height = height;
  s.is_primary = primary;
  s.image = RgbaImage{1, 1, {1, 2, 3, 4}};  // small: the choice is what is tested
  return s;
}

// The command's answer, which may come from a worker.
Result<CaptureResult> capture_now(App& app) {
  // The shared_ptr lets the callback keep the promise alive if it fires after capture_now has
  // stopped waiting, rather than writing into a destroyed promise.
  auto answer = std::make_shared<std::promise<Result<CaptureResult>>>();
  auto future = answer->get_future();
  capture_fullscreen(app, [answer](Result<CaptureResult> result) { answer->set_value(std::move(result)); });
  // A callback that never comes becomes the error "no answer" after 10 seconds instead of hanging
  // the test.
  if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return fail("no answer");
  return future.get();
}

// A failed Result of any type, used to make one scripted getter of a monitor fail.
template <class T>
Result<T> broken() {
  return fail("getter failed");
}

// chosen is the index expected in the single "screen.capture_monitor" call; pointer_fails makes
// the pointer read itself fail.
struct ChoiceCase {
  const char* what;
  std::vector<Script> monitors;
  PointerPosition pointer;
  bool pointer_fails;
  size_t chosen;
};

// The broken variants are built first because a braced list cannot assign one field. no_x would
// span 1920..3199, but its unreadable x counts as 0, so it spans 0..1919 and holds pointer (10,
// 10) ahead of the primary.
std::vector<ChoiceCase> choice_cases() {
  auto no_width = screen(0, 0, 1920, 1080);
  no_width.width = broken<uint32_t>();
  auto no_height = screen(0, 0, 1920, 1080);
  no_height.height = broken<uint32_t>();
  auto primary_no_width = no_width;
  primary_no_width.is_primary = true;
  auto no_x = screen(1920, 0, 1920, 1080);  // its x reads as 0
  no_x.x = broken<int32_t>();
  auto no_primary_flag = screen(0, 0, 1920, 1080);
  no_primary_flag.is_primary = broken<bool>();

  // A monitor holds the pointer when x <= px < x + width, and likewise for y, so px 1920 belongs
  // to the monitor starting at 1920. The first holder wins; otherwise the primary, otherwise index
  // 0. Fractions truncate toward zero: -0.5 becomes 0, inside the second monitor rather than the
  // primary at -1920. Unreadable width or height holds nothing, yet that monitor can still be the
  // fallback.
  return {
      {"inside the first", {screen(0, 0, 1920, 1080, true), screen(1920, 0, 1280, 1024)}, {10, 10}, false, 0},
      {"inside the second", {screen(0, 0, 1920, 1080, true), screen(1920, 0, 1280, 1024)}, {2000, 10}, false, 1},
      {"last column", {screen(0, 0, 1920, 1080), screen(1920, 0, 1280, 1024, true)}, {1919, 1079}, false, 0},
      {"right edge: the next monitor", {screen(0, 0, 1920, 1080, true), screen(1920, 0, 1280, 1024)},
       {1920, 10}, false, 1},
      {"right edge, none beyond: primary", {screen(1920, 0, 1280, 1024), screen(0, 0, 1920, 1080, true)},
       {3200, 10}, false, 1},
      {"gap: primary", {screen(0, 0, 1920, 1080), screen(1920, -200, 1280, 720, true)}, {2000, 800}, false, 1},
      {"gap, no primary: first", {screen(0, 0, 1920, 1080), screen(1920, -200, 1280, 720)}, {2000, 800}, false, 0},
      {"pointer unreadable: primary", {screen(0, 0, 1920, 1080), screen(1920, 0, 1280, 1024, true)}, {10, 10},
       true, 1},
      {"pointer unreadable, no primary: first", {screen(1920, 0, 1280, 1024), screen(0, 0, 1920, 1080)},
       {2000, 10}, true, 0},
      {"negative x", {screen(0, 0, 2560, 1440, true), screen(-1920, 0, 1920, 1080)}, {-1920, 0}, false, 1},
      {"negative y", {screen(0, 0, 2560, 1440, true), screen(0, -1080, 1920, 1080)}, {5, -1}, false, 1},
      {"overlap: first that holds it", {screen(0, 0, 2560, 1440, true), screen(100, 100, 1920, 1080)},
       {500, 500}, false, 0},
      {"overlap, other order", {screen(100, 100, 1920, 1080), screen(0, 0, 2560, 1440, true)}, {500, 500},
       false, 0},
      {"fraction truncates toward zero", {screen(-1920, 0, 1920, 1080, true), screen(0, 0, 1920, 1080)},
       {-0.5, 3.7}, false, 1},
      {"NaN counts as 0", {screen(-1920, 0, 1920, 1080, true), screen(0, 0, 1920, 1080)},
       {std::nan(""), std::nan("")}, false, 1},
      {"unreadable width holds nothing", {no_width, screen(0, 0, 1920, 1080, true)}, {10, 10}, false, 1},
      {"unreadable height holds nothing", {no_height, screen(0, 0, 1920, 1080, true)}, {10, 10}, false, 1},
      {"unreadable width, still the primary", {screen(5000, 0, 100, 100), primary_no_width}, {10, 10}, false, 1},
      {"unreadable width, still the first", {no_width, screen(5000, 0, 100, 100)}, {10, 10}, false, 0},
      {"unreadable x counts as 0", {no_x, screen(0, 0, 1920, 1080, true)}, {10, 10}, false, 0},
      {"unreadable primary flag is not primary", {no_primary_flag, screen(0, 0, 1920, 1080, true)},
       {5000, 10}, true, 1},
      // As the overlay's placement chooses: the far monitor holds the pointer
      // although its right edge lies past INT32_MAX.
      {"right edge past INT32_MAX", {screen(0, 0, 1920, 1080, true), screen(2147483000, 0, 1000, 1080)},
       {2147483600, 10}, false, 1},
  };
}

TEST(CaptureFullscreen, CapturesTheMonitorUnderThePointer) {
  for (const auto& c : choice_cases()) {
    SCOPED_TRACE(c.what);
    TestPlatform p;
    App& app = p.app();
    p.screen_monitors = c.monitors;
    p.pointer = c.pointer;
    // Makes the pointer read fail, so only the primary-then-first fallback can decide.
    if (c.pointer_fails) p.fail("windows.cursor_position", "no pointer");
    auto result = capture_now(app);
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(p.calls_matching("screen.capture_monitor"),
              Calls{"screen.capture_monitor " + std::to_string(c.chosen)});
  }
}

TEST(CaptureFullscreen, ReadsThePointerOnceAndEachMonitorsRectangle) {
  TestPlatform p;
  App& app = p.app();
  p.screen_monitors = {screen(0, 0, 1920, 1080), screen(1920, 0, 1280, 1024, true)};
  p.pointer = {2000, 10};
  ASSERT_TRUE(capture_now(app).has_value());
  // With the pointer at x 2000, monitor 0 (0..1919) does not hold it and monitor 1 does, so no
  // primary flag is read. Monitor 1's four getters appear a second time just before its capture;
  // any change in how often the getters are read breaks this exact list.
  EXPECT_EQ(p.calls(), (Calls{
                           "screen.all_monitors",
                           "windows.cursor_position",
                           "screen.monitor_x 0",
                           "screen.monitor_y 0",
                           "screen.monitor_width 0",
                           "screen.monitor_height 0",
                           "screen.monitor_x 1",
                           "screen.monitor_y 1",
                           "screen.monitor_width 1",
                           "screen.monitor_height 1",
                           "screen.monitor_x 1",
                           "screen.monitor_y 1",
                           "screen.monitor_width 1",
                           "screen.monitor_height 1",
                           "screen.capture_monitor 1",
                       }));  // and no window is touched
}

// Deterministic bytes that vary from pixel to pixel, so a round trip shows swapped or lost bytes:
// i = 8 gives 8 * 37 + 8 / 7 = 297, stored as 41.
RgbaImage pattern(uint32_t width, uint32_t height) {
  RgbaImage image{width, height, {}};
  image.pixels.resize(size_t(width) * height * 4);
  for (size_t i = 0; i < image.pixels.size(); ++i) image.pixels[i] = uint8_t(i * 37 + i / 7);
  return image;
}

// PNG stores its integers big-endian.
uint32_t be32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

TEST(CaptureFullscreen, AnswersAPngDataUrlOfTheCapturedPixels) {
  TestPlatform p;
  App& app = p.app();
  auto s = screen(0, 0, 1920, 1080, true);
  s.image = pattern(7, 5);  // not the getters' size: the image's own size is answered
  p.screen_monitors = {s};

  auto result = capture_now(app);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->width, 7u);
  EXPECT_EQ(result->height, 5u);
  ASSERT_TRUE(result->data_url.starts_with(kPrefix));

  auto png = Base64Codec::decode(std::string_view(result->data_url).substr(kPrefix.size()));
  ASSERT_TRUE(png.has_value()) << png.error();
  // 33 bytes are the 8-byte signature plus the whole IHDR chunk (4 length + 4 type + 13 data + 4
  // CRC), so the width sits at 16, the height at 20, and then bit depth and colour type.
  ASSERT_GE(png->size(), 33u);
  EXPECT_EQ(be32(*png, 16), 7u);  // IHDR width
  EXPECT_EQ(be32(*png, 20), 5u);  // IHDR height
  EXPECT_EQ((*png)[24], 8);       // bit depth
  EXPECT_EQ((*png)[25], 6);       // colour type: RGBA

  auto decoded = ImageCodec::load_from_memory(*png);
  ASSERT_TRUE(decoded.has_value()) << decoded.error();
  EXPECT_EQ(decoded->width, 7u);
  EXPECT_EQ(decoded->height, 5u);
  EXPECT_EQ(decoded->pixels, pattern(7, 5).pixels);
}

TEST(CaptureFullscreen, Base64HasItsExactLengthAndPadding) {
  // Image sizes until PNG files of every length modulo 3 have been seen.
  std::array<bool, 3> seen{};
  // Stops as soon as all three residues of the PNG length modulo 3 have appeared; if 64 widths are
  // not enough, the final check fails.
  for (uint32_t width = 1; width <= 64 && !(seen[0] && seen[1] && seen[2]); ++width) {
    TestPlatform p;
    App& app = p.app();
    auto s = screen(0, 0, 100, 100, true);
    s.image = pattern(width, 3);
    p.screen_monitors = {s};
    auto result = capture_now(app);
    ASSERT_TRUE(result.has_value()) << result.error();
    auto expected_png = ImageCodec::encode_png(width, 3, pattern(width, 3).pixels);
    ASSERT_TRUE(expected_png.has_value());
    size_t n = expected_png->size();
    seen[n % 3] = true;

    std::string_view b64 = std::string_view(result->data_url).substr(kPrefix.size());
    SCOPED_TRACE(n);
    // n bytes give 4 * ceil(n / 3) characters: n = 100 gives 136, with 2 '=' because 100 % 3 = 1.
    EXPECT_EQ(b64.size(), 4 * ((n + 2) / 3));
    // Counts the '=' after the last other character.
    size_t padding = b64.size() - b64.find_last_not_of('=') - 1;
    EXPECT_EQ(padding, n % 3 == 0 ? 0u : 3 - n % 3);
    EXPECT_EQ(result->data_url, std::string(kPrefix) + Base64Codec::encode(*expected_png));
  }
  EXPECT_TRUE(seen[0] && seen[1] && seen[2]);
}

TEST(CaptureFullscreen, Failures) {
  struct Case {
    const char* what;
    std::function<void(MemoryPlatform&)> setup;
    std::string error;
  };
  // Ten bytes for a 4x4 image that needs 64, so encode_png refuses; its own error text becomes the
  // expected one instead of being written out here.
  auto bad_pixels = RgbaImage{4, 4, std::vector<uint8_t>(10, 0)};
  auto encoder_error = ImageCodec::encode_png(4, 4, bad_pixels.pixels);
  ASSERT_FALSE(encoder_error.has_value());
  const Case cases[] = {
      {"enumeration fails", [](MemoryPlatform& p) { p.screen_monitors_error = "no display"; }, "no display"},
      {"no monitors", [](MemoryPlatform& p) { p.screen_monitors.clear(); }, "no monitor found"},
      {"the screen copy fails",
       [](MemoryPlatform& p) { p.screen_monitors[0].image = Result<RgbaImage>(fail("copy refused")); },
       "copy refused"},
      {"the copy fails through the platform",
       [](MemoryPlatform& p) { p.fail("screen.capture_monitor", "XShm failed"); }, "XShm failed"},
      {"encoding fails", [&](MemoryPlatform& p) { p.screen_monitors[0].image = bad_pixels; },
       encoder_error.error()},
  };
  // Each case starts from one readable primary monitor before setup breaks a single thing, and the
  // error must come through unchanged, e.g. "no monitor found" once the list is emptied.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TestPlatform p;
    App& app = p.app();
    p.screen_monitors = {screen(0, 0, 1920, 1080, true)};
    c.setup(p);
    auto result = capture_now(app);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), c.error);
  }
}

// A failed enumeration ends the command before the pointer is read, so the log holds only the
// enumeration.
TEST(CaptureFullscreen, AFailedEnumerationDoesNotReadThePointer) {
  TestPlatform p;
  App& app = p.app();
  p.screen_monitors_error = "no display";
  ASSERT_FALSE(capture_now(app).has_value());
  EXPECT_EQ(p.calls(), Calls{"screen.all_monitors"});
}

}  // namespace
}  // namespace vellumin
