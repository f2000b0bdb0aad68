/*
 * Tests for the capture overlay: placing a window over the monitor under the pointer, opening and
 * readying the overlay, and the frozen screenshot that later captures, copies and saves reuse. A
 * scripted platform records every window, screen, clipboard and bridge call, so the tests fix the
 * order of steps and what happens when any one of them fails. The OverlayState returned by
 * app.state is shared between open_overlay, overlay_ready, capture_fullscreen and cancel_capture;
 * the tests read its ready flag, parked mode, frozen screen and last answer. Some work, such as
 * encoding the screenshot to PNG, finishes on a worker thread, so some tests wait on a promise or
 * run the main loop until a result arrives.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <chrono>
#include <future>
#include <thread>
#include <memory>

#include "capture/fullscreen.hpp"
#include "capture/image_output.hpp"
#include "capture/overlay.hpp"
#include "codec/base64.hpp"
#include "codec/data_url.hpp"
#include "codec/image_codec.hpp"
#include "test_platform.hpp"

namespace vellumin {
namespace {

using Calls = std::vector<std::string>;

// Bounds used by the saturation cases below.
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
constexpr int32_t kMax = std::numeric_limits<int32_t>::max();

// Conversion truncates toward zero, clamps to the int32 range, and treats NaN as 0: 1919.9 gives
// 1919, -0.5 gives 0, and 1e300 or infinity give kMax.
TEST(TruncateToI32, TruncatesTowardZeroAndSaturates) {
  struct Case {
    double in;
    int32_t out;
  };
  const Case cases[] = {
      {0.0, 0},
      {-0.0, 0},
      {-0.5, 0},
      {0.999, 0},
      {1919.9, 1919},
      {-1919.9, -1919},
      {2147483646.9, 2147483646},
      {2147483647.0, kMax},
      {2147483647.5, kMax},
      {2147483648.0, kMax},
      {1e300, kMax},
      {std::numeric_limits<double>::infinity(), kMax},
      {-2147483647.9, -2147483647},
      {-2147483648.0, kMin},
      {-2147483648.9, kMin},
      {-1e300, kMin},
      {-std::numeric_limits<double>::infinity(), kMin},
      {std::nan(""), 0},
      {-std::nan(""), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(truncate_to_i32(c.in), c.out);
  }
}

// Builds a monitor whose full rectangle is the one expected; its work area is shifted and shrunk
// so any use of it would fail the placement checks.
Monitor monitor(std::string name, int32_t x, int32_t y, uint32_t width, uint32_t height) {
  Monitor m;
  m.name = std::move(name);
  m.x = x;
  m.y = y;
  m.width = width;
  m.height = height;
  // A work area that differs from the full rectangle, so using it would show.
  m.work_x = x + 10;
  m.work_y = y + 10;
  m.work_width = width - 20;
  m.work_height = height - 60;
  return m;
}

// One placement scenario, run on a fresh platform with the given monitors, primary index and
// pointer.
struct PlacementCase {
  const char* what;
  std::vector<Monitor> monitors;
  std::optional<size_t> primary;
  PointerPosition pointer;
  const char* failing = nullptr;  // an operation told to fail
  std::optional<size_t> chosen;   // none: the window is not placed
};

// The rectangle each case expects is the one of `monitors[chosen]`.
const PlacementCase kPlacement[] = {
    {"inside the only monitor", {monitor("A", 0, 0, 1920, 1080)}, 0, {500, 500}, nullptr, 0},
    {"top-left corner belongs to the monitor", {monitor("A", 0, 0, 1920, 1080)}, 0, {0, 0}, nullptr, 0},
    {"last column and row", {monitor("A", 0, 0, 1920, 1080), monitor("B", 1920, 0, 1280, 1024)},
     1, {1919, 1079}, nullptr, 0},
    {"right edge of A is B", {monitor("A", 0, 0, 1920, 1080), monitor("B", 1920, 0, 1280, 1024)},
     0, {1920, 10}, nullptr, 1},
    {"right edge with nothing beyond: primary",
     {monitor("B", 1920, 0, 1280, 1024), monitor("A", 0, 0, 1920, 1080)}, 1, {3200, 10}, nullptr, 1},
    {"bottom edge with nothing below: primary",
     {monitor("B", 0, 0, 1920, 1080), monitor("A", 1920, 0, 1920, 1080)}, 1, {10, 1080}, nullptr, 1},
    {"gap of an L-shaped desktop: primary",
     {monitor("A", 0, 0, 1920, 1080), monitor("B", 1920, -200, 1280, 720)}, 1, {2000, 800}, nullptr, 1},
    {"overlap: first in the list", {monitor("A", 0, 0, 1920, 1080), monitor("B", 100, 100, 1280, 720)},
     1, {500, 500}, nullptr, 0},
    {"overlap, other order", {monitor("B", 100, 100, 1280, 720), monitor("A", 0, 0, 1920, 1080)}, 1,
     {500, 500}, nullptr, 0},
    {"negative origin", {monitor("P", 0, 0, 2560, 1440), monitor("L", -1920, 0, 1920, 1080)}, 0,
     {-1, 500}, nullptr, 1},
    {"above the primary", {monitor("P", 0, 0, 2560, 1440), monitor("T", 0, -1080, 1920, 1080)}, 0,
     {10, -1080}, nullptr, 1},
    {"-0.5 truncates to 0, not -1", {monitor("L", -1920, 0, 1920, 1080), monitor("R", 0, 0, 1920, 1080)},
     0, {-0.5, 10}, nullptr, 1},
    {"1919.9 truncates to 1919, not 1920",
     {monitor("L", 0, 0, 1920, 1080), monitor("R", 1920, 0, 1920, 1080)}, 1, {1919.9, 10}, nullptr, 0},
    {"NaN counts as 0", {monitor("L", -1920, 0, 1920, 1080), monitor("R", 0, 0, 1920, 1080)}, 0,
     {std::nan(""), std::nan("")}, nullptr, 1},
    {"right edge past INT32_MAX", {monitor("P", 0, 0, 1920, 1080), monitor("F", 2147483000, 0, 1000, 1080)},
     0, {2147483600, 10}, nullptr, 1},
    {"saturated pointer on a far monitor",
     {monitor("P", 0, 0, 1920, 1080), monitor("F", 2147483000, 0, 1000, 1080)}, 0, {1e12, 10}, nullptr, 1},
    {"pointer unavailable: primary", {monitor("A", 0, 0, 1920, 1080), monitor("B", 1920, 0, 1280, 1024)},
     1, {10, 10}, "windows.cursor_position", 1},
    {"monitor list unavailable: primary",
     {monitor("A", 0, 0, 1920, 1080), monitor("B", 1920, 0, 1280, 1024)}, 1, {10, 10},
     "windows.available_monitors", 1},
    {"outside every monitor and no primary", {monitor("A", 0, 0, 1920, 1080)}, std::nullopt, {5000, 10},
     nullptr, std::nullopt},
    {"outside every monitor and the primary query fails", {monitor("A", 0, 0, 1920, 1080)}, 0,
     {5000, 10}, "windows.primary_monitor", std::nullopt},
    {"no monitors at all", {}, std::nullopt, {10, 10}, nullptr, std::nullopt},
};

// Rules that follow from the cases: a monitor covers x up to but not including x + width, and
// likewise for y. When monitors overlap, the first in the list wins. When no monitor holds the
// pointer, or the pointer or monitor list cannot be read, the primary monitor is used; with no
// primary either, the window is left alone. Right edges are computed without int32 overflow:
// monitor F spans 2147483000 to 2147484000, so the pointer 1e12, saturated to 2147483647, still
// lands on F.
TEST(PlaceOnCursorMonitor, CoversTheWholeMonitorUnderThePointer) {
  for (const auto& c : kPlacement) {
    SCOPED_TRACE(c.what);
    TestPlatform p;
    App& app = p.app();
    p.monitors = c.monitors;
    p.primary_monitor_index = c.primary;
    p.pointer = c.pointer;
    if (c.failing) p.fail(c.failing, "unavailable");
    auto& w = *p.window("overlay");
    // The window starts at (7, 8) sized 300 by 200, so a window that was not placed can be seen
    // unchanged.
    w.x = 7, w.y = 8, w.width = 300, w.height = 200;

    place_on_cursor_monitor(app, "overlay");

    Calls placed = p.calls_matching("windows.set_");
    if (!c.chosen) {
      EXPECT_EQ(placed, Calls{});
      EXPECT_EQ(std::tuple(w.x, w.y, w.width, w.height), std::tuple(7, 8, 300u, 200u));
      continue;
    }
    const Monitor& m = c.monitors[*c.chosen];
    // When placed, the window gets exactly two calls, position before size, both taken from the
    // monitor's full rectangle and not its work area.
    EXPECT_EQ(placed, (Calls{"windows.set_position overlay " + std::to_string(m.x) + " " + std::to_string(m.y),
                             "windows.set_size overlay " + std::to_string(m.width) + " " +
                                 std::to_string(m.height)}));
    EXPECT_EQ(std::tuple(w.x, w.y, w.width, w.height), std::tuple(m.x, m.y, m.width, m.height));
  }
}

// Pointer and monitors are read again on each call, and only the named window moves; the overlay
// window keeps a width of 800.
TEST(PlaceOnCursorMonitor, PlacesTheWindowItIsGivenAndAsksAfreshEachTime) {
  TestPlatform p;
  App& app = p.app();
  p.monitors = {monitor("A", 0, 0, 1920, 1080), monitor("B", 1920, 0, 1280, 1024)};
  p.pointer = {100, 100};
  place_on_cursor_monitor(app, "recorder");
  p.pointer = {2000, 100};
  place_on_cursor_monitor(app, "recorder");
  EXPECT_EQ(p.calls_matching("windows.set_"),
            (Calls{"windows.set_position recorder 0 0", "windows.set_size recorder 1920 1080",
                   "windows.set_position recorder 1920 0", "windows.set_size recorder 1280 1024"}));
  EXPECT_EQ(p.calls_matching("windows.cursor_position").size(), 2u);
  EXPECT_EQ(p.calls_matching("windows.available_monitors").size(), 2u);
  EXPECT_EQ(p.window("overlay")->width, 800u);
}

// A refused move must not stop the resize.
TEST(PlaceOnCursorMonitor, AFailedMoveStillSizes) {
  TestPlatform p;
  App& app = p.app();
  p.monitors = {monitor("A", 0, 0, 1920, 1080)};
  p.fail("windows.set_position", "cannot move");
  place_on_cursor_monitor(app, "overlay");
  EXPECT_EQ(p.calls_matching("windows.set_size"), Calls{"windows.set_size overlay 1920 1080"});
}

// An image whose every pixel tells where it came from.
RgbaImage screen_image(uint32_t width, uint32_t height, uint8_t tag) {
  // Every channel holds the tag and alpha is set to 255, so the first byte of a decoded screenshot
  // tells which monitor it came from.
  RgbaImage image{width, height, std::vector<uint8_t>(size_t(width) * height * 4, tag)};
  for (size_t i = 3; i < image.pixels.size(); i += 4) image.pixels[i] = 255;
  return image;
}

class OpenOverlay : public ::testing::Test {
 protected:
  // The pointer starts at (2000, 10), on monitor B. The screen service lists B second with tag
  // 0x22 and the primary A first with tag 0x11, so opening the overlay copies screen monitor 1.
  OpenOverlay() : app(p.app()), state(app.state<OverlayState>()) {
    p.monitors = {monitor("A", 0, 0, 1920, 1080), monitor("B", 1920, 0, 1280, 1024)};
    p.primary_monitor_index = 0;
    p.pointer = {2000, 10};
    // The screen-capture service lists the same two monitors, with small pictures.
    MemoryPlatform::ScreenMonitorScript a, b;
    a.is_primary = true;
    a.image = screen_image(4, 3, 0x11);
    b.x = 1920;
    b.width = 1280u;
    b.height = 1024u;
    b.image = screen_image(4, 3, 0x22);
    p.screen_monitors = {a, b};
  }

  // The main loop until the clipboard has been written `count` times: the
  // encoding's word to the clipboard and to a capture's answer come from a
  // worker in no set order, so the answer can come first.
  void run_main_loop_until_copied(size_t count) {
    // Gives up after 5000 rounds of about a millisecond each, so a missing clipboard write fails
    // the check instead of hanging.
    for (int i = 0; i < 5000 && p.calls_matching("clipboard.").size() < count; ++i) {
      p.run_main_loop();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  // capture_fullscreen's answer, which may come from a worker.
  Result<CaptureResult> capture() {
    // The promise is held by a shared pointer so the callback can still set it if it runs on a
    // worker after this frame has waited; after ten seconds with no answer, the result is "no
    // answer".
    auto answer = std::make_shared<std::promise<Result<CaptureResult>>>();
    auto future = answer->get_future();
    capture_fullscreen(app, [answer](Result<CaptureResult> r) { answer->set_value(std::move(r)); });
    if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return fail("no answer");
    return future.get();
  }
  // The tag of the monitor picture a capture answered.
  uint8_t tag_of(const Result<CaptureResult>& captured) {
    EXPECT_TRUE(captured.has_value());
    if (!captured) return 0;
    // Decodes the answered data URL back to pixels and returns the red byte of the first pixel,
    // which is the tag of the monitor it shows; any failure gives 0.
    auto image = ImageCodec::load_from_memory(decode_data_url(captured->data_url).value());
    return image ? image->pixels[0] : 0;
  }

  // Every event emitted must go to the overlay as capture:start, so the returned payloads are just
  // the modes sent.
  std::vector<Json> sent() const {
    std::vector<Json> out;
    for (auto& e : p.emitted) {
      EXPECT_EQ(e.label, "overlay");
      EXPECT_EQ(e.event, "capture:start");
      out.push_back(e.payload);
    }
    return out;
  }

  TestPlatform p;
  App& app;
  OverlayState& state;
};

// The page hears of the capture before its window shows: what it draws by
// then is the web view's first frame on showing.
TEST_F(OpenOverlay, CopiesTheScreenThenPlacesTellsShowsRaisesAndFocuses) {
  // With the page already ready, the mode is sent straight away and nothing is parked.
  state.ready = true;
  ASSERT_TRUE(open_overlay(app, "region").has_value());
  // The screen is copied before the window is moved, and the page is held and sent the mode before
  // the window shows, rises above others and takes focus.
  Calls calls;
  for (auto& c : p.calls())
    if (!c.starts_with("screen.monitor_")) calls.push_back(c);  // the getters are the choice's business
  EXPECT_EQ(calls, (Calls{
                       "windows.get_by_label overlay",
                       "screen.take_copy_at_press",
                       "screen.all_monitors",
                       "windows.cursor_position",
                       "screen.capture_monitor 1",
                       "windows.cursor_position",
                       "windows.available_monitors",
                       "windows.set_position overlay 1920 0",
                       "windows.set_size overlay 1280 1024",
                       "windows.set_backdrop overlay 4x3 0.35",
                       "windows.set_shape overlay none",
                       "windows.hold_page overlay",
                       "bridge.emit_to overlay capture:start \"region\"",
                       "windows.show overlay",
                       "windows.set_always_on_top overlay true",
                       "windows.set_focus overlay",
                   }));
  auto& w = *p.window("overlay");
  EXPECT_TRUE(w.visible && w.always_on_top && w.focused && w.page_held);
  EXPECT_EQ(w.backdrop->pixels[0], 0x22);
  EXPECT_FALSE(state.pending_mode.has_value());
}

// While the overlay stays shown, each capture answers the first copy and the screen is copied only
// once; hiding the window makes the next capture copy the screen anew and release the frozen one.
TEST_F(OpenOverlay, TheScreenshotIsTheScreenWhenTheCaptureWasAskedFor) {
  ASSERT_TRUE(open_overlay(app, "region").has_value());
  // What the screen shows now is the overlay, not the screenshot.
  p.screen_monitors[1].image = screen_image(4, 3, 0x99);
  EXPECT_EQ(tag_of(capture()), 0x22);
  EXPECT_EQ(tag_of(capture()), 0x22);
  EXPECT_EQ(p.calls_matching("screen.capture_monitor").size(), 1u);

  // Hidden (as a scrolling capture hides it for its next frame): the screen is copied anew.
  ASSERT_TRUE(app.windows().hide("overlay"));
  EXPECT_EQ(tag_of(capture()), 0x99);
  EXPECT_EQ(state.frozen, nullptr);
}

// A timed capture takes no copy when it opens: no backdrop is set, and the window's shape becomes
// an empty list of rectangles. The screenshot is taken by capture itself.
TEST_F(OpenOverlay, ATimedCaptureCountsDownOverTheLiveScreen) {
  ASSERT_TRUE(open_overlay(app, "timed").has_value());
  auto& w = *p.window("overlay");
  EXPECT_EQ(p.calls_matching("screen.capture_monitor"), Calls{});
  EXPECT_EQ(w.backdrop, nullptr);
  EXPECT_EQ(w.shape, (std::optional<std::vector<PixelRect>>{std::vector<PixelRect>{}}));
  EXPECT_TRUE(w.visible && w.focused && w.page_held);
  // Its screenshot is taken when the countdown ends.
  EXPECT_EQ(tag_of(capture()), 0x22);

  // A region capture after it gives the whole window back.
  ASSERT_TRUE(open_overlay(app, "region").has_value());
  // A later region capture resets the shape to none.
  EXPECT_EQ(w.shape, std::nullopt);
}

// Opening again on the same monitor reuses the frozen 0x22 picture, because the live screen now
// shows the overlay. Moving the pointer to A copies A fresh (0x11), and captures answer that copy.
TEST_F(OpenOverlay, ACaptureAskedForDuringOneKeepsTheFrozenScreenOfTheSameMonitor) {
  ASSERT_TRUE(open_overlay(app, "region").has_value());
  p.screen_monitors[1].image = screen_image(4, 3, 0x99);  // the overlay, now on screen
  ASSERT_TRUE(open_overlay(app, "scroll").has_value());
  EXPECT_EQ(p.window("overlay")->backdrop->pixels[0], 0x22);
  EXPECT_EQ(p.calls_matching("screen.capture_monitor").size(), 1u);
  // On another monitor there is no overlay to avoid: that one is copied.
  p.pointer = {10, 10};
  ASSERT_TRUE(open_overlay(app, "region").has_value());
  EXPECT_EQ(p.window("overlay")->backdrop->pixels[0], 0x11);
  EXPECT_EQ(tag_of(capture()), 0x11);
}

// A failed copy still shows the overlay with no backdrop, and the copy's error is kept until a
// capture answers it.
TEST_F(OpenOverlay, AFailedCopyLeavesNoBackdropAndTheScreenshotSaysWhy) {
  p.fail("screen.capture_monitor", "the screen cannot be read");
  state.ready = true;
  ASSERT_TRUE(open_overlay(app, "region").has_value());
  EXPECT_EQ(p.window("overlay")->backdrop, nullptr);
  EXPECT_TRUE(p.window("overlay")->visible);
  auto captured = capture();
  ASSERT_FALSE(captured.has_value());
  EXPECT_EQ(captured.error(), "the screen cannot be read");
}

// Copying and saving the answered data URL must put on the clipboard and on disk the same PNG
// bytes the capture encoded; cancelling afterwards releases both the frozen pixels and the last
// answer.
TEST_F(OpenOverlay, TheVeryDataUrlOfTheScreenshotIsCopiedAndSavedWithoutDecoding) {
  ASSERT_TRUE(open_overlay(app, "region").has_value());
  auto captured = capture();
  ASSERT_TRUE(captured.has_value());
  auto png = decode_data_url(captured->data_url).value();

  ASSERT_TRUE(copy_image(app, captured->data_url));
  EXPECT_EQ(p.calls_matching("clipboard."), Calls{"clipboard.write_image 4x3 with png"});
  EXPECT_EQ(p.clipboard_png, png);
  EXPECT_EQ(p.clipboard_image->pixels, screen_image(4, 3, 0x22).pixels);
  ASSERT_TRUE(save_png(app, "/tmp/shot.png", captured->data_url));
  EXPECT_EQ(p.disk.at("/tmp/shot.png"), png);

  // The capture ends: its pixels and PNG are let go.
  ASSERT_TRUE(cancel_capture(app));
  EXPECT_EQ(state.frozen, nullptr);
  EXPECT_EQ(state.last_answer, nullptr);
}

// The clipboard holds the screen as soon as its PNG is encoded; the page's
// copy of that very picture, which follows, changes nothing.
TEST_F(OpenOverlay, AFullScreenCaptureIsOnTheClipboardOnceEncodedAndThePagesCopyAddsNothing) {
  // In fullscreen mode the encoded PNG goes to the clipboard from the main loop once encoding
  // ends, possibly after the capture has answered, hence the wait.
  state.ready = true;
  ASSERT_TRUE(open_overlay(app, "fullscreen").has_value());
  auto captured = capture();  // waits for the encoding
  ASSERT_TRUE(captured.has_value());
  run_main_loop_until_copied(1);
  EXPECT_EQ(p.calls_matching("clipboard."), Calls{"clipboard.write_image 4x3 with png"});
  EXPECT_EQ(p.clipboard_png, decode_data_url(captured->data_url).value());
  // Copying the very picture already on the clipboard adds no second clipboard write.
  ASSERT_TRUE(copy_image(app, captured->data_url));
  EXPECT_EQ(p.calls_matching("clipboard.").size(), 1u);
  // Another picture still goes on the clipboard.
  auto other = ImageCodec::encode_png(2, 1, std::vector<uint8_t>{1, 2, 3, 255, 4, 5, 6, 255}).value();
  ASSERT_TRUE(copy_image(app, "data:image/png;base64," + Base64Codec::encode(other)));
  EXPECT_EQ(p.calls_matching("clipboard.").size(), 2u);
}

// If the capture is cancelled before the main loop delivers the encoded PNG, nothing reaches the
// clipboard.
TEST_F(OpenOverlay, AFullScreenCaptureEndedBeforeItsPngIsReadyCopiesNothing) {
  state.ready = true;
  ASSERT_TRUE(open_overlay(app, "fullscreen").has_value());
  ASSERT_TRUE(capture().has_value());
  ASSERT_TRUE(cancel_capture(app).has_value());
  p.run_main_loop();
  EXPECT_EQ(p.calls_matching("clipboard."), Calls{});
}

// A data URL other than the capture's own is decoded for its pixels, and its PNG bytes are offered
// unchanged.
TEST_F(OpenOverlay, AnotherDataUrlIsDecodedAndItsPngOfferedAsItIs) {
  ASSERT_TRUE(open_overlay(app, "region").has_value());
  ASSERT_TRUE(capture().has_value());
  auto other = ImageCodec::encode_png(2, 1, std::vector<uint8_t>{1, 2, 3, 255, 4, 5, 6, 255}).value();
  std::string url = "data:image/png;base64," + Base64Codec::encode(other);
  ASSERT_TRUE(copy_image(app, url));
  EXPECT_EQ(p.clipboard_image->pixels, (std::vector<uint8_t>{1, 2, 3, 255, 4, 5, 6, 255}));
  EXPECT_EQ(p.clipboard_png, other);
}

// Before the page is ready, the window is still shown but the mode is only parked in the state.
TEST_F(OpenOverlay, BeforeThePageIsReadyTheModeIsParked) {
  ASSERT_TRUE(open_overlay(app, "fullscreen").has_value());
  EXPECT_EQ(sent(), std::vector<Json>{});
  EXPECT_EQ(state.pending_mode, "fullscreen");
  EXPECT_TRUE(p.window("overlay")->visible);
}

// A later request replaces the parked mode. The first overlay_ready sends it and clears it, and a
// second overlay_ready has nothing left to send.
TEST_F(OpenOverlay, TwoEarlyRequestsDeliverOnlyTheLaterOnceReady) {
  ASSERT_TRUE(open_overlay(app, "region").has_value());
  ASSERT_TRUE(open_overlay(app, "timed").has_value());
  EXPECT_EQ(sent(), std::vector<Json>{});

  ASSERT_TRUE(overlay_ready(app, state).has_value());
  EXPECT_EQ(sent(), std::vector<Json>{"timed"});
  EXPECT_TRUE(state.ready);
  EXPECT_FALSE(state.pending_mode.has_value());

  ASSERT_TRUE(overlay_ready(app, state).has_value());
  EXPECT_EQ(sent(), std::vector<Json>{"timed"});
}

// So that the first capture costs what later ones do: its page lays itself
// out at the size it is shown at, and the backdrop's memory is there.
TEST_F(OpenOverlay, ReadyWithNothingParkedPreparesTheHiddenOverlayOnThePrimaryMonitor) {
  // Readiness with nothing parked and the window hidden moves the overlay onto the primary monitor
  // and reserves a backdrop of that monitor's size, without showing anything.
  p.clear_calls();
  ASSERT_TRUE(overlay_ready(app, state).has_value());
  EXPECT_TRUE(state.ready);
  EXPECT_EQ(p.calls(), (Calls{
                           "windows.is_visible overlay",
                           "windows.primary_monitor",
                           "windows.set_position overlay 0 0",
                           "windows.set_size overlay 1920 1080",
                           "windows.prepare_backdrop overlay 1920x1080",
                       }));
  EXPECT_FALSE(p.window("overlay")->visible);
  EXPECT_EQ(sent(), std::vector<Json>{});

  // One on screen is left where it is.
  ASSERT_TRUE(p.windows().show("overlay"));
  p.clear_calls();
  ASSERT_TRUE(overlay_ready(app, state).has_value());
  EXPECT_EQ(p.calls(), (Calls{"windows.is_visible overlay", "windows.primary_monitor"}));
  ASSERT_TRUE(p.windows().hide("overlay"));

  // Once ready, a request is sent at once rather than parked.
  ASSERT_TRUE(open_overlay(app, "scroll").has_value());
  EXPECT_EQ(sent(), std::vector<Json>{"scroll"});
  EXPECT_FALSE(state.pending_mode.has_value());
}

// The page may have heard of it already; what it would show is let go.
TEST_F(OpenOverlay, AFailedShowParksNothingAndLetsTheFrozenScreenGo) {
  // When showing fails, focus and on-top are skipped, the parked mode is dropped and the frozen
  // screen and backdrop are released. If the page was ready, the mode had already been sent before
  // the show.
  p.fail("windows.show", "cannot show the window");
  for (bool ready : {false, true}) {
    SCOPED_TRACE(ready);
    state.ready = ready;
    p.clear_calls();
    auto result = open_overlay(app, "region");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "cannot show the window");
    EXPECT_EQ(p.calls_matching("windows.set_always_on_top"), Calls{});
    EXPECT_EQ(p.calls_matching("windows.set_focus"), Calls{});
    EXPECT_EQ(p.calls_matching("bridge.").size(), ready ? 1u : 0u);
    EXPECT_FALSE(state.pending_mode.has_value());
    EXPECT_EQ(state.frozen, nullptr);
    EXPECT_EQ(p.window("overlay")->backdrop, nullptr);
  }
}

// A failed move, resize, raise or focus is ignored: every later step still runs and the request
// succeeds.
TEST_F(OpenOverlay, BestEffortFailuresAreIgnored) {
  state.ready = true;
  for (const char* op :
       {"windows.set_position", "windows.set_size", "windows.set_always_on_top", "windows.set_focus"})
    p.fail(op, "refused");
  ASSERT_TRUE(open_overlay(app, "region").has_value());
  EXPECT_EQ(p.calls_matching("windows.set_size"), Calls{"windows.set_size overlay 1280 1024"});
  EXPECT_EQ(p.calls_matching("windows.show"), Calls{"windows.show overlay"});
  EXPECT_EQ(p.calls_matching("windows.set_focus"), Calls{"windows.set_focus overlay"});
  EXPECT_EQ(sent(), std::vector<Json>{"region"});
}

// With no monitor under the pointer and no primary, placement is skipped, but the overlay is still
// shown and sent the mode.
TEST_F(OpenOverlay, NoMonitorToCoverStillShowsAndSends) {
  state.ready = true;
  p.primary_monitor_index.reset();
  p.pointer = {-5000, -5000};
  ASSERT_TRUE(open_overlay(app, "region").has_value());
  EXPECT_EQ(p.calls_matching("windows.set_position"), Calls{});
  EXPECT_EQ(p.calls_matching("windows.set_size"), Calls{});
  EXPECT_TRUE(p.window("overlay")->visible);
  EXPECT_EQ(sent(), std::vector<Json>{"region"});
}

// A failed send is the answer, and the mode is not parked for a later retry.
TEST_F(OpenOverlay, AFailedSendIsTheAnswerAndParksNothing) {
  state.ready = true;
  p.fail("bridge.emit_to", "the page is gone", 1);
  auto result = open_overlay(app, "region");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "the page is gone");
  EXPECT_FALSE(state.pending_mode.has_value());
}

// A parked mode whose send fails during overlay_ready is dropped, while the page still counts as
// ready.
TEST_F(OpenOverlay, AFailedSendFromReadyLosesTheMode) {
  ASSERT_TRUE(open_overlay(app, "region").has_value());
  p.fail("bridge.emit_to", "the page is gone", 1);
  auto result = overlay_ready(app, state);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "the page is gone");
  EXPECT_TRUE(state.ready);
  EXPECT_FALSE(state.pending_mode.has_value());
  ASSERT_TRUE(overlay_ready(app, state).has_value());
  EXPECT_EQ(sent(), std::vector<Json>{});
}

// A second request while the overlay is shown places it again on the pointer's monitor, shows it
// again and sends the new mode.
TEST_F(OpenOverlay, ARequestDuringACaptureMovesAndSendsAgain) {
  state.ready = true;
  ASSERT_TRUE(open_overlay(app, "region").has_value());
  p.pointer = {10, 10};
  ASSERT_TRUE(open_overlay(app, "scroll").has_value());
  EXPECT_EQ(p.calls_matching("windows.set_position"),
            (Calls{"windows.set_position overlay 1920 0", "windows.set_position overlay 0 0"}));
  EXPECT_EQ(p.calls_matching("windows.show").size(), 2u);
  EXPECT_EQ(sent(), (std::vector<Json>{"region", "scroll"}));
}

// Any text is sent as the mode, empty or with different letter case included.
TEST_F(OpenOverlay, StartCaptureSendsAnyTextUnchecked) {
  state.ready = true;
  for (const char* mode : {"", "panorama", "Region"}) {
    SCOPED_TRACE(mode);
    p.emitted.clear();
    ASSERT_TRUE(start_capture(app, mode).has_value());
    EXPECT_EQ(sent(), std::vector<Json>{mode});
  }
}

// Without the overlay window, the answer is "overlay window missing" after nothing but the lookup,
// whether or not the page is ready, and nothing is parked.
TEST_F(OpenOverlay, AClosedOverlayIsMissing) {
  p.destroy_window("overlay");
  p.clear_calls();
  for (bool ready : {false, true}) {
    state.ready = ready;
    auto result = start_capture(app, "region");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "overlay window missing");
  }
  EXPECT_EQ(p.calls(), (Calls{"windows.get_by_label overlay", "windows.get_by_label overlay"}));
  EXPECT_FALSE(state.pending_mode.has_value());
}

// Cancelling only hides the window: the parked mode and the ready flag stay as they were, and a
// hide on an already hidden window still succeeds.
TEST_F(OpenOverlay, CancelHidesAndLeavesTheStateAlone) {
  ASSERT_TRUE(open_overlay(app, "region").has_value());
  ASSERT_TRUE(cancel_capture(app).has_value());
  EXPECT_FALSE(p.window("overlay")->visible);
  EXPECT_EQ(state.pending_mode, "region");
  EXPECT_FALSE(state.ready);

  // Already hidden: hidden again, still a success.
  ASSERT_TRUE(cancel_capture(app).has_value());
  EXPECT_EQ(p.calls_matching("windows.hide").size(), 2u);
}

// An error from hiding is passed through as the answer.
TEST_F(OpenOverlay, CancelAnswersAFailedHide) {
  p.fail("windows.hide", "cannot hide the window");
  auto result = cancel_capture(app);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "cannot hide the window");
}

// With the overlay destroyed, cancel succeeds after only the lookup.
TEST_F(OpenOverlay, CancelWithTheOverlayGoneSucceedsDoingNothing) {
  p.destroy_window("overlay");
  p.clear_calls();
  EXPECT_TRUE(cancel_capture(app).has_value());
  EXPECT_EQ(p.calls(), Calls{"windows.get_by_label overlay"});
}

}  // namespace
}  // namespace vellumin
