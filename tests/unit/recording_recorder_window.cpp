/*
 * Tests showing and moving the recorder window on a memory platform with two monitors.
 * show_recorder looks the window up and chooses the monitor under the pointer, or else the
 * primary. It copies that monitor into the window's backdrop unless the showing window already
 * covers it, places and sizes the window over the monitor, shows it, raises and focuses it, and
 * finally emits recorder:show. move_recorder copies the target monitor first when it differs from
 * the one covered, then sets the position and the size. The tests pin the call order, which steps
 * may fail without stopping, and which failures are returned.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "recording/recorder_window.hpp"
#include "test_platform.hpp"

namespace vellumin {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Calls = std::vector<std::string>;

// The window is placed by the full monitor size (640 x 480 over B), so a work area that differs
// from it shows which one is read.
Monitor monitor(int32_t x, int32_t y, uint32_t w, uint32_t h) {
  Monitor m;
  m.x = x;
  m.y = y;
  m.width = w;
  m.height = h;
  m.work_width = w;
  m.work_height = h - 40;  // the work area is never used
  return m;
}

// A picture of w x h whose every pixel is `tag`: it tells which monitor it came from.
RgbaImage picture(uint32_t w, uint32_t h, uint8_t tag) { return RgbaImage{w, h, std::vector<uint8_t>(size_t(w) * h * 4, tag)}; }

// Monitor A at (0, 0) 800 x 600 is primary; B at (800, 0) 640 x 480. The
// screen service lists them too, with small pictures.
class RecorderWindow : public ::testing::Test {
 protected:
  // The windowing side and the screen service both list A and B. The service's pictures are 4 x 3
  // tagged 0xAA and 2 x 2 tagged 0xBB, so the backdrop's first byte names the monitor copied.
  void SetUp() override {
    p.monitors = {monitor(0, 0, 800, 600), monitor(800, 0, 640, 480)};
    p.primary_monitor_index = 0;
    MemoryPlatform::ScreenMonitorScript a, b;
    a.width = 800u;
    a.height = 600u;
    a.is_primary = true;
    a.image = picture(4, 3, 0xAA);
    b.x = 800;
    b.width = 640u;
    b.height = 480u;
    b.image = picture(2, 2, 0xBB);
    p.screen_monitors = {a, b};
    // The recorder starts at (11, 22) with size 33 x 44, the place it keeps when no monitor is
    // chosen.
    auto& w = *p.window("recorder");
    w.x = 11;
    w.y = 22;
    w.width = 33;
    w.height = 44;
  }
  // The calls less the screen service's getters, which are the monitor choice's business.
  Calls calls() const {
    Calls out;
    for (auto& c : p.calls())
      if (!c.starts_with("screen.monitor_")) out.push_back(c);
    return out;
  }
  // First byte of the backdrop, or 0 when there is none or it is empty.
  uint8_t picture_tag() {
    auto image = p.window("recorder")->backdrop;
    return image && !image->pixels.empty() ? image->pixels[0] : 0;
  }

  TestPlatform p;
  App& app = p.app();
};

TEST_F(RecorderWindow, ShowCopiesTheMonitorUnderThePointerThenCoversItThenEmits) {
  // x 800 is B's left edge (A spans 0 to 799), so B is chosen.
  p.pointer = {800, 100};
  ASSERT_TRUE(show_recorder(app));
  // The pointer is read twice, once to pick the monitor to copy and once to place the window. The
  // copy comes before the window moves over the monitor.
  EXPECT_THAT(calls(),
              ElementsAre("windows.get_by_label recorder", "screen.all_monitors", "windows.cursor_position",
                          "screen.capture_monitor 1", "windows.set_backdrop recorder 2x2 0.45",
                          "windows.cursor_position", "windows.available_monitors",
                          "windows.set_position recorder 800 0", "windows.set_size recorder 640 480",
                          "windows.show recorder", "windows.set_always_on_top recorder true",
                          "windows.set_focus recorder", "bridge.emit_to recorder recorder:show null"));
  EXPECT_EQ(picture_tag(), 0xBB);
  auto& w = *p.window("recorder");
  EXPECT_TRUE(w.visible && w.always_on_top && w.focused);
  ASSERT_EQ(p.emitted.size(), 1u);
  EXPECT_EQ(p.emitted[0].payload, Json(nullptr));
}

TEST_F(RecorderWindow, PlacementFallsBackToThePrimaryMonitor) {
  struct Case {
    const char* name;
    PointerPosition pointer;
    const char* failing;  // an operation that fails, or null
    int32_t x;
    uint32_t width;
  } cases[] = {
      {"pointer truncated into A", {799.9, 100}, nullptr, 0, 800},
      {"pointer below B, right of A", {900, 500}, nullptr, 0, 800},
      {"pointer unavailable", {900, 10}, "windows.cursor_position", 0, 800},
      {"monitor list unavailable", {900, 10}, "windows.available_monitors", 0, 800},
  };
  // SetUp runs again for each row to reset the monitors, the window and any failure. Every row
  // expects A, the primary, at x 0 and width 800.
  for (const auto& c : cases) {
    SetUp();
    p.pointer = c.pointer;
    if (c.failing) p.fail(c.failing, "unavailable");
    p.clear_calls();
    ASSERT_TRUE(show_recorder(app)) << c.name;
    EXPECT_EQ(p.window("recorder")->x, c.x) << c.name;
    EXPECT_EQ(p.window("recorder")->width, c.width) << c.name;
    if (c.failing) {
      p.heal(c.failing);
      // Without a pointer position, the monitor list is never asked for.
      if (std::string(c.failing) == "windows.cursor_position") {
        EXPECT_THAT(p.calls_matching("windows.available_monitors"), IsEmpty());
      }
    }
  }
}

TEST_F(RecorderWindow, NoPrimaryAndNoMonitorUnderThePointerShowsInPlace) {
  // With no primary and the pointer off every monitor, the window keeps its own place and size,
  // and is still shown and announced.
  p.primary_monitor_index.reset();
  p.pointer = {-5000, -5000};
  ASSERT_TRUE(show_recorder(app));
  auto& w = *p.window("recorder");
  EXPECT_EQ(w.x, 11);
  EXPECT_EQ(w.width, 33u);
  EXPECT_TRUE(w.visible);
  EXPECT_EQ(p.emitted.size(), 1u);
}

// The window has already moved to B when the show fails. Raising, focusing and emitting are
// skipped, and the show's error is returned.
TEST_F(RecorderWindow, ShowFailureIsAnsweredAfterThePlacement) {
  p.pointer = {900, 100};
  p.fail("windows.show", "the window cannot be shown");
  auto shown = show_recorder(app);
  ASSERT_FALSE(shown);
  EXPECT_EQ(shown.error(), "the window cannot be shown");
  EXPECT_EQ(p.window("recorder")->x, 800);
  EXPECT_THAT(p.calls_matching("windows.set_always_on_top"), IsEmpty());
  EXPECT_THAT(p.calls_matching("windows.set_focus"), IsEmpty());
  EXPECT_THAT(p.emitted, IsEmpty());
}

TEST_F(RecorderWindow, BestEffortStepsMayFail) {
  p.pointer = {900, 100};
  // All four placement and stacking steps fail, yet the show succeeds and emits. set_size is still
  // tried after set_position fails.
  for (const char* op : {"windows.set_position", "windows.set_size", "windows.set_always_on_top",
                         "windows.set_focus"})
    p.fail(op, "refused");
  ASSERT_TRUE(show_recorder(app));
  EXPECT_THAT(p.calls_matching("windows.set_size"), ElementsAre("windows.set_size recorder 640 480"));
  EXPECT_EQ(p.emitted.size(), 1u);
}

TEST_F(RecorderWindow, EmitFailureIsAnsweredWithTheWindowUp) {
  // The emission comes last, so its failure is returned with the window already visible, on top
  // and focused.
  p.fail("bridge.emit_to", "the page is gone");
  auto shown = show_recorder(app);
  ASSERT_FALSE(shown);
  EXPECT_EQ(shown.error(), "the page is gone");
  auto& w = *p.window("recorder");
  EXPECT_TRUE(w.visible && w.always_on_top && w.focused);
}

TEST_F(RecorderWindow, AShowingRecorderKeepsItsPictureOverTheSameMonitorOnly) {
  p.pointer = {10, 10};
  ASSERT_TRUE(show_recorder(app));
  ASSERT_EQ(picture_tag(), 0xAA);
  // Shown again over A: copying now would copy the recorder itself.
  p.screen_monitors[0].image = picture(4, 3, 0x11);
  p.clear_calls();
  ASSERT_TRUE(show_recorder(app));
  EXPECT_THAT(p.calls_matching("screen.capture_monitor"), IsEmpty());
  EXPECT_EQ(picture_tag(), 0xAA);
  // The pointer on B: B is copied, the recorder not being over it yet.
  p.pointer = {900, 10};
  ASSERT_TRUE(show_recorder(app));
  EXPECT_EQ(picture_tag(), 0xBB);
  // Hidden, it holds nothing: the next show copies afresh.
  ASSERT_TRUE(app.windows().hide("recorder"));
  p.pointer = {10, 10};
  ASSERT_TRUE(show_recorder(app));
  EXPECT_EQ(picture_tag(), 0x11);
}

TEST_F(RecorderWindow, AFailedCopyShowsTheRecorderWithoutAPicture) {
  // A failed copy is not returned: the window still shows with no backdrop, and the emission is
  // made.
  p.fail("screen.capture_monitor", "the screen cannot be read");
  ASSERT_TRUE(show_recorder(app));
  EXPECT_TRUE(p.window("recorder")->visible);
  EXPECT_EQ(p.window("recorder")->backdrop, nullptr);
  EXPECT_EQ(p.emitted.size(), 1u);
}

TEST_F(RecorderWindow, MovingAShowingRecorderCopiesTheMonitorItGoesToFirst) {
  p.pointer = {10, 10};
  ASSERT_TRUE(show_recorder(app));
  p.clear_calls();
  ASSERT_TRUE(move_recorder(app, 800, 0, 640, 480));
  // The move reads the current backdrop, then copies B before moving and resizing, so the picture
  // is ready before the window covers the monitor.
  EXPECT_THAT(calls(), ElementsAre("windows.get_by_label recorder", "windows.backdrop recorder",
                                   "screen.all_monitors", "screen.capture_monitor 1",
                                   "windows.set_backdrop recorder 2x2 0.45", "windows.set_position recorder 800 0",
                                   "windows.set_size recorder 640 480"));
  EXPECT_EQ(picture_tag(), 0xBB);
  // Moved to where it is: nothing to copy.
  p.clear_calls();
  // Same place again: the window already covers B, so nothing is copied.
  ASSERT_TRUE(move_recorder(app, 800, 0, 640, 480));
  EXPECT_THAT(p.calls_matching("screen.capture_monitor"), IsEmpty());
  EXPECT_EQ(picture_tag(), 0xBB);
}

TEST_F(RecorderWindow, MissingWindow) {
  p.destroy_window("recorder");
  p.clear_calls();
  // Both calls stop at the failed window lookup and make no other call.
  EXPECT_EQ(show_recorder(app).error(), "recorder window missing");
  EXPECT_EQ(move_recorder(app, 0, 0, 10, 10).error(), "recorder window missing");
  EXPECT_THAT(p.calls(), ElementsAre("windows.get_by_label recorder", "windows.get_by_label recorder"));
}

TEST_F(RecorderWindow, MoveSetsPositionAndSizeAsGivenAndNothingElse) {
  // Values pass through unchecked: a negative position, the largest uint32 width and a zero height
  // are set as given. The window is neither shown, focused nor announced.
  ASSERT_TRUE(move_recorder(app, -640, -10, 4294967295u, 0));
  auto& w = *p.window("recorder");
  EXPECT_EQ(w.x, -640);
  EXPECT_EQ(w.y, -10);
  EXPECT_EQ(w.width, 4294967295u);
  EXPECT_EQ(w.height, 0u);
  EXPECT_FALSE(w.visible);
  EXPECT_FALSE(w.focused);
  EXPECT_THAT(p.calls(), ElementsAre("windows.get_by_label recorder",
                                     "windows.set_position recorder -640 -10",
                                     "windows.set_size recorder 4294967295 0"));
  EXPECT_THAT(p.emitted, IsEmpty());
}

TEST_F(RecorderWindow, MoveSetsTheSizeEvenWhenTheMoveFails) {
  // A refused set_position is not returned, and set_size still runs, so x stays 11 while the width
  // changes.
  p.fail("windows.set_position", "refused");
  ASSERT_TRUE(move_recorder(app, 800, 0, 640, 480));
  EXPECT_EQ(p.window("recorder")->width, 640u);
  EXPECT_EQ(p.window("recorder")->x, 11);
}

}  // namespace
}  // namespace vellumin
