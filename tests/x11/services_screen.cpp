/*
 * Tests X11 screen capture and the monitor sources against a running X server. It covers monitors
 * from RandR or the root window, pixel copies checked against windows painted with known colours,
 * and other programs' windows with their titles, app names, frames, stacking and minimised state.
 * TestDisplay is the test's own connection for painting override-redirect windows, and SplitScreen
 * splits the screen into two RandR monitors until destroyed. PlainServer starts a second Xvfb
 * without MIT-SHM or RandR at 16 bits, and Program runs an outside client and ends it on
 * destruction. Tests that involve the window manager poll, since it acts in its own time.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include <chrono>
#include <thread>

#include "platform/linux/gtk_windows.hpp"
#include "platform/linux/services.hpp"
#include "platform/linux/x11_monitors.hpp"
#include "platform/linux/x11_headers.hpp"
#include "services_support.hpp"

namespace vellumin {
namespace {

using namespace std::chrono_literals;
using testing::run;

// A connection of the test's own: windows of known pixels, monitor layouts.
struct TestDisplay {
  // A server that has only just started may not take connections yet.
  Display* display = [] {
    Display* d = nullptr;
    // Retries up to 50 × 100 ms = 5 s; display stays null if no connection was made, and one test
    // checks for that.
    for (int k = 0; k < 50 && !(d = XOpenDisplay(nullptr)); ++k) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return d;
  }();
  ~TestDisplay() {
    if (display) XCloseDisplay(display);
  }
  Window root() const { return DefaultRootWindow(display); }

  // An override-redirect window the window manager leaves alone, painted
  // with `color(x, y)` (0xRRGGBB).
  Window painted(int x, int y, int w, int h, const std::function<uint32_t(int, int)>& color) {
    XSetWindowAttributes attributes{};
    // override_redirect keeps the window manager from framing or moving it, so the pixels land
    // exactly at x, y.
    attributes.override_redirect = True;
    attributes.background_pixel = 0;
    Window window = XCreateWindow(display, root(), x, y, unsigned(w), unsigned(h), 0, CopyFromParent,
                                  InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
    XMapRaised(display, window);
    // XSync before painting, so the window exists and is mapped on the server.
    XSync(display, False);
    paint(window, w, h, color);
    return window;
  }

  // 0xRRGGBB in the visual's own layout (5-6-5 at 16 bits).
  static unsigned long pixel_of(XImage* image, uint32_t rgb) {
    // Scales an 8-bit value to the mask's width with rounding. For a 5-bit red mask 0xF800 the
    // shift is 11 and the maximum is 31, so 255 gives 31 and 128 gives (3968 + 127) / 255 = 16.
    auto channel = [](uint32_t value, unsigned long mask) {
      int shift = __builtin_ctzl(mask);
      return ((value * (mask >> shift) + 127) / 255) << shift;
    };
    return channel(rgb >> 16 & 0xFF, image->red_mask) | channel(rgb >> 8 & 0xFF, image->green_mask) |
           channel(rgb & 0xFF, image->blue_mask);
  }

  void paint(Window window, int w, int h, const std::function<uint32_t(int, int)>& color) {
    int screen = DefaultScreen(display);
    XImage* image = XCreateImage(display, DefaultVisual(display, screen), unsigned(DefaultDepth(display, screen)),
                                 ZPixmap, 0, nullptr, unsigned(w), unsigned(h), 32, 0);
    // The buffer holds bytes_per_line × h bytes; XDestroyImage frees it with the image.
    image->data = static_cast<char*>(malloc(size_t(image->bytes_per_line) * h));
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) XPutPixel(image, x, y, pixel_of(image, color(x, y)));
    GC gc = XCreateGC(display, window, 0, nullptr);
    // Painted until the server shows it: a fresh map may still be exposing.
    for (int i = 0; i < 20; ++i) {
      XPutImage(display, window, gc, image, 0, 0, 0, 0, unsigned(w), unsigned(h));
      XSync(display, False);
      std::this_thread::sleep_for(10ms);
    }
    XFreeGC(display, gc);
    XDestroyImage(image);
  }
};

// Red is x·7, green y·5 and blue x+y, each taken mod 256; for example, (10, 20) gives 0x46641E.
uint32_t pattern(int x, int y) { return uint32_t((x * 7) & 0xFF) << 16 | uint32_t((y * 5) & 0xFF) << 8 | uint32_t((x + y) & 0xFF); }

void expect_pixels(const RgbaImage& shot, int left, int top, int w, int h,
                   const std::function<uint32_t(int, int)>& color) {
  int wrong = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // shot is RGBA, 4 bytes per pixel, rows of width pixels; (left + x, top + y) is its pixel.
      const uint8_t* p = shot.pixels.data() + (size_t(top + y) * shot.width + size_t(left + x)) * 4;
      uint32_t c = color(x, y);
      uint8_t want[4] = {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c), 255};
      // Every mismatch is counted, but only the first five are printed.
      if (memcmp(p, want, 4) != 0 && wrong++ < 5)
        ADD_FAILURE() << "pixel " << x << "," << y << ": " << int(p[0]) << " " << int(p[1]) << " " << int(p[2])
                      << " " << int(p[3]) << " instead of " << int(want[0]) << " " << int(want[1]) << " "
                      << int(want[2]) << " 255";
    }
  EXPECT_EQ(wrong, 0);
}

TEST(ScreenCapture, OneMonitorOfTheScreensSizeMarkedPrimary) {
  TestDisplay x;
  // The TestDisplay is made first, so the server takes connections before the capture is made.
  auto monitors = make_x11_screen_capture()->all_monitors();
  ASSERT_TRUE(monitors) << monitors.error();
  ASSERT_EQ(monitors->size(), 1u);
  auto& m = *monitors->front();
  EXPECT_EQ(m.x(), 0);
  EXPECT_EQ(m.y(), 0);
  EXPECT_EQ(m.width(), uint32_t(DisplayWidth(x.display, 0)));
  EXPECT_EQ(m.height(), uint32_t(DisplayHeight(x.display, 0)));
  EXPECT_EQ(m.is_primary(), true);
  ASSERT_TRUE(m.name());
  EXPECT_FALSE(m.name()->empty());
}

TEST(ScreenCapture, CopiesAWindowOfKnownPixelsAtItsPlace) {
  TestDisplay x;
  // Odd position and size, so any mistake in the offset or the row stride shows.
  Window window = x.painted(137, 71, 301, 203, pattern);
  auto capture = make_x11_screen_capture();
  auto monitors = capture->all_monitors();
  ASSERT_TRUE(monitors);
  // Twice: the second copy reuses the shared segment.
  for (int round = 0; round < 2; ++round) {
    auto shot = monitors->front()->capture();
    ASSERT_TRUE(shot) << shot.error();
    EXPECT_EQ((*shot)->width, *monitors->front()->width());
    EXPECT_EQ((*shot)->height, *monitors->front()->height());
    ASSERT_EQ((*shot)->pixels.size(), size_t((*shot)->width) * (*shot)->height * 4);
    expect_pixels(**shot, 137, 71, 301, 203, pattern);
  }
  XDestroyWindow(x.display, window);
  XSync(x.display, False);
}

// Two RandR monitors side by side on one screen, as --setmonitor splits a
// wide one: left (primary, with the screen's output) and right, which owns
// no output; the right one `top` pixels lower and `shorter` pixels less high.
struct SplitScreen {
  TestDisplay& x;
  int half;
  SplitScreen(TestDisplay& display, int top = 0, int shorter = 0)
      : x(display), half(DisplayWidth(display.display, 0) / 2) {
    int height = DisplayHeight(x.display, 0);
    XRRScreenResources* resources = XRRGetScreenResources(x.display, x.root());
    // The left monitor gets the screen's first output when there is one; the right one gets none.
    XRRMonitorInfo* left = XRRAllocateMonitor(x.display, resources->noutput > 0 ? 1 : 0);
    left->name = XInternAtom(x.display, "VELLUMIN-LEFT", False);
    left->x = 0, left->y = 0, left->width = half, left->height = height;
    left->mwidth = 300, left->mheight = 300, left->primary = True;
    if (resources->noutput > 0) left->outputs[0] = resources->outputs[0];
    XRRMonitorInfo* right = XRRAllocateMonitor(x.display, 0);
    right->name = XInternAtom(x.display, "VELLUMIN-RIGHT", False);
    right->x = half, right->y = top, right->width = half, right->height = height - shorter;
    right->mwidth = 300, right->mheight = 300, right->primary = False;
    // Both are set and then synced, so later queries in this test see them.
    XRRSetMonitor(x.display, x.root(), left);
    XRRSetMonitor(x.display, x.root(), right);
    XSync(x.display, False);
    XRRFreeMonitors(left);
    XRRFreeMonitors(right);
    XRRFreeScreenResources(resources);
  }
  ~SplitScreen() {
    // Deleted by name, so the server's layout is restored for later tests.
    XRRDeleteMonitor(x.display, x.root(), XInternAtom(x.display, "VELLUMIN-LEFT", False));
    XRRDeleteMonitor(x.display, x.root(), XInternAtom(x.display, "VELLUMIN-RIGHT", False));
    XSync(x.display, False);
  }
};

TEST(ScreenCapture, TwoMonitorsInTheServersOrderAndEachCopyHoldsOnlyItsPixels) {
  TestDisplay x;
  SplitScreen split(x);
  const int half = split.half, height = DisplayHeight(x.display, 0);
  // A window across the seam: red on the left monitor, blue on the right.
  auto seam = [](int px, int) -> uint32_t { return px < 137 ? 0xFF0000 : 0x0000FF; };
  Window window = x.painted(half - 137, 40, 300, 60, seam);

  auto monitors = make_x11_screen_capture()->all_monitors();
  ASSERT_TRUE(monitors) << monitors.error();
  ASSERT_EQ(monitors->size(), 2u);
  auto& left = *(*monitors)[0];
  auto& right = *(*monitors)[1];
  EXPECT_EQ(left.name(), std::string("VELLUMIN-LEFT"));
  EXPECT_EQ(right.name(), std::string("VELLUMIN-RIGHT"));
  EXPECT_EQ(left.is_primary(), true);
  EXPECT_EQ(right.is_primary(), false);
  // Built without top or shorter, so the right monitor is at (half, 0) and has the full height.
  EXPECT_EQ(right.x(), half);
  EXPECT_EQ(right.y(), 0);
  EXPECT_EQ(right.width(), uint32_t(half));
  EXPECT_EQ(right.height(), uint32_t(height));

  auto shot = right.capture();
  ASSERT_TRUE(shot) << shot.error();
  ASSERT_EQ((*shot)->width, uint32_t(half));
  ASSERT_EQ((*shot)->height, uint32_t(height));
  // In the right monitor's own coordinates, the blue part starts at x 0 and is 300 - 137 = 163
  // wide.
  expect_pixels(**shot, 0, 40, 300 - 137, 60, [](int, int) { return 0x0000FFu; });
  auto left_shot = left.capture();
  ASSERT_TRUE(left_shot);
  // The red part ends exactly at the left monitor's right edge.
  expect_pixels(**left_shot, half - 137, 40, 137, 60, [](int, int) { return 0xFF0000u; });
  XDestroyWindow(x.display, window);
  XSync(x.display, False);
}

// Window placement reads the monitors the screen copies are of: the
// toolkit's own list shows only monitors that own an output.
TEST(MonitorSource, ASplitScreenIsTheSameForPlacementAndCopies) {
  TestDisplay x;
  // The right monitor is 60 pixels lower and 120 pixels shorter.
  SplitScreen split(x, 60, 120);
  const int half = split.half, height = DisplayHeight(x.display, 0);
  testing::init_gtk();
  GtkWindows windows;
  auto placed = windows.available_monitors();
  ASSERT_TRUE(placed) << placed.error();
  auto copied = make_x11_screen_capture()->all_monitors();
  ASSERT_TRUE(copied) << copied.error();
  ASSERT_EQ(placed->size(), 2u);
  ASSERT_EQ(copied->size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    auto& c = *(*copied)[i];
    const Monitor& p = (*placed)[i];
    EXPECT_EQ(c.name(), p.name);
    EXPECT_EQ(c.x(), p.x);
    EXPECT_EQ(c.y(), p.y);
    EXPECT_EQ(c.width(), p.width);
    EXPECT_EQ(c.height(), p.height);
    EXPECT_EQ(p.scale_factor, 1.0);
    // Inside the monitor, whatever the window manager's work area.
    EXPECT_TRUE(p.work_x >= p.x && p.work_y >= p.y && p.work_width <= p.width && p.work_height <= p.height);
  }
  // Only the left monitor owns an output, yet placement must still see the right one at its place.
  EXPECT_EQ((*placed)[1].x, half);
  EXPECT_EQ((*placed)[1].y, 60);
  EXPECT_EQ((*placed)[1].height, uint32_t(height - 120));
  auto primary = windows.primary_monitor();
  ASSERT_TRUE(primary && *primary);
  EXPECT_EQ((*primary)->name, "VELLUMIN-LEFT");

  struct Point {
    double x, y;
    const char* monitor;  // none: the point lies on no monitor
  };
  // The left monitor covers x in [0, half), so half - 0.5 is left and half is right. The right
  // monitor covers rows 60 through height - 61, so 59 and height - 60 fall on no monitor.
  const Point points[] = {
      {10, 10, "VELLUMIN-LEFT"},
      {half - 0.5, 10, "VELLUMIN-LEFT"},
      {double(half), 60, "VELLUMIN-RIGHT"},
      {half + 10.0, 59, nullptr},  // above the lower monitor
      {half + 10.0, height - 60.0, nullptr},  // below it
      {half + 10.0, height - 61.0, "VELLUMIN-RIGHT"},
      {-1, 10, nullptr},
  };
  for (const auto& point : points) {
    SCOPED_TRACE(std::to_string(point.x) + "," + std::to_string(point.y));
    auto found = windows.monitor_from_point(point.x, point.y);
    ASSERT_TRUE(found);
    EXPECT_EQ(*found ? (*found)->name : std::string("none"), point.monitor ? point.monitor : "none");
  }
}

// Older servers give their lit CRTCs: one monitor each, one primary at most.
TEST(MonitorSource, CrtcsAsMonitors) {
  // "?" stands for a monitor without a name.
  auto rect = [](const X11MonitorRect& m) {
    return std::tuple(m.name.value_or("?"), m.x, m.y, m.width, m.height, m.primary);
  };
  using Row = std::tuple<std::string, int32_t, int32_t, uint32_t, uint32_t, bool>;
  struct Case {
    const char* what;
    std::vector<CrtcRect> crtcs;
    std::vector<Row> monitors;
  };
  // Cases: an explicit primary is kept; with none, the first becomes primary; among mirrors only
  // the first keeps primary; a zero-sized CRTC is dropped.
  const Case cases[] = {
      {"two outputs, the second primary",
       {{"DP-1", 0, 0, 1920, 1080, false}, {"HDMI-1", 1920, 120, 1280, 1024, true}},
       {{"DP-1", 0, 0, 1920, 1080, false}, {"HDMI-1", 1920, 120, 1280, 1024, true}}},
      {"none primary: the first",
       {{"DP-1", -1920, 0, 1920, 1080, false}, {"DP-2", 0, 0, 2560, 1440, false}},
       {{"DP-1", -1920, 0, 1920, 1080, true}, {"DP-2", 0, 0, 2560, 1440, false}}},
      {"a mirrored primary is primary once",
       {{"DP-1", 0, 0, 1920, 1080, true}, {"DP-2", 0, 0, 1920, 1080, true}},
       {{"DP-1", 0, 0, 1920, 1080, true}, {"DP-2", 0, 0, 1920, 1080, false}}},
      {"an empty CRTC is no monitor", {{"DP-1", 0, 0, 0, 1080, true}, {"DP-2", 0, 0, 800, 600, false}},
       {{"DP-2", 0, 0, 800, 600, true}}},
      {"nothing lit", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Row> got;
    // Each monitor made from the CRTCs is turned into a row that can be compared.
    for (const auto& m : monitors_from_crtcs(c.crtcs)) got.push_back(rect(m));
    EXPECT_EQ(got, c.monitors);
  }
}

// A server of our own without MIT-SHM and RandR, at 16 bits per pixel: the
// plain copy, the conversion of other pixel layouts, the root as the monitor.
struct PlainServer {
  pid_t pid = -1;
  std::string display;
  // -displayfd makes Xvfb write the display number it chose to the pipe once it is ready, so the
  // blocking read also waits for start-up.
  PlainServer() {
    int fds[2];
    // On any failure display stays empty and the test skips.
    if (::pipe(fds) != 0) return;
    pid = ::fork();
    if (pid == 0) {
      ::close(fds[0]);
      std::string fd = std::to_string(fds[1]);
      ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "320x200x16", "-nolisten", "tcp",
               "-extension", "MIT-SHM", "-extension", "RANDR", (char*)nullptr);
      ::_exit(127);
    }
    ::close(fds[1]);
    char buffer[32] = {};
    ssize_t n = ::read(fds[0], buffer, sizeof buffer - 1);
    ::close(fds[0]);
    // Cuts at the newline and adds the colon; "1\n" gives ":1".
    if (n > 0) display = ":" + std::string(buffer, strcspn(buffer, "\n"));
  }
  ~PlainServer() {
    // A pid of -1 would signal every process the test may signal.
    if (pid <= 0) return;  // never kill(-1)
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
  }
};

TEST(ScreenCapture, CopiesWithoutSharedMemoryOrRandrAtSixteenBits) {
  PlainServer server;
  if (server.display.empty()) GTEST_SKIP() << "a second Xvfb could not be started";
  // Put back even when an assertion ends the test early: later tests use the desktop's server.
  struct RestoreDisplay {
    std::string saved = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
    ~RestoreDisplay() { ::setenv("DISPLAY", saved.c_str(), 1); }
  } restore;
  ::setenv("DISPLAY", server.display.c_str(), 1);
  {
    TestDisplay x;
    if (!x.display) GTEST_SKIP() << "the second Xvfb " << server.display << " takes no connections";
    // 16 bits is the depth that makes pixel_of and the capture convert the 5-6-5 layout.
    ASSERT_EQ(DefaultDepth(x.display, 0), 16);
    // Colours that 5-6-5 pixels hold exactly.
    auto blocks = [](int px, int py) -> uint32_t {
      static const uint32_t colours[] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF, 0x000000, 0xFF00FF};
      // Ten-pixel blocks cycle through six colours along diagonals; (25, 13) gives index 3, white.
      return colours[(px / 10 + py / 10) % 6];
    };
    x.painted(30, 20, 60, 40, blocks);
    auto capture = make_x11_screen_capture();
    auto monitors = capture->all_monitors();
    ASSERT_TRUE(monitors && monitors->size() == 1);
    auto& only = *monitors->front();
    // Without RandR, the root window is the single monitor, named "default".
    EXPECT_EQ(only.name(), std::string("default")) << "the root window stands in for RandR's list";
    EXPECT_EQ(only.width(), 320u);
    EXPECT_EQ(only.height(), 200u);
    EXPECT_EQ(only.is_primary(), true);
    auto shot = only.capture();
    ASSERT_TRUE(shot) << shot.error();
    ASSERT_EQ((*shot)->width, 320u);
    ASSERT_EQ((*shot)->height, 200u);
    expect_pixels(**shot, 30, 20, 60, 40, blocks);
  }
}

// ---- Windows of other programs ----------------------------------------------

struct Program {
  pid_t pid = -1;
  explicit Program(std::vector<std::string> argv) {
    // The child execs at once; if exec fails it exits 127 and leaves the parent's state alone.
    pid = ::fork();
    if (pid == 0) {
      std::vector<char*> args;
      // a.data() gives the char* that execvp needs; argv lives until the exec.
      for (auto& a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      ::execvp(args[0], args.data());
      ::_exit(127);
    }
  }
  ~Program() { end(); }
  void end(int signal = SIGTERM) {
    if (pid <= 0) return;  // never kill(-1)
    ::kill(pid, signal);
    ::waitpid(pid, nullptr, 0);
    // Cleared so that the destructor does not signal or wait a second time.
    pid = -1;
  }
};

std::optional<size_t> find_titled(std::vector<std::unique_ptr<ScreenWindow>>& windows, const std::string& title) {
  for (size_t i = 0; i < windows.size(); ++i)
    if (windows[i]->title() == title) return i;
  return std::nullopt;
}

// Waits for the window manager to show a window of that title, then gives it
// a moment to settle its frame.
std::vector<std::unique_ptr<ScreenWindow>> windows_once(ScreenCapture& capture, const std::string& title) {
  // Polls for up to 10 s; an error or a listed, framed window ends the loop early.
  auto end = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < end) {
    auto windows = capture.all_windows();
    if (!windows) break;
    // Listed, and framed by the window manager (a loaded machine can take a while).
    if (auto i = find_titled(*windows, title); i && (*windows)[*i]->width().value_or(0) > 0 &&
        run("xprop -id " + std::to_string((*windows)[*i]->handle()) + " _NET_FRAME_EXTENTS").find('=') !=
            std::string::npos)
      break;
    std::this_thread::sleep_for(50ms);
  }
  // A fixed 300 ms for the frame to settle, then a fresh listing is returned; on error it is empty
  // and the failure is recorded.
  std::this_thread::sleep_for(300ms);
  auto windows = capture.all_windows();
  EXPECT_TRUE(windows) << windows.error();
  return windows ? std::move(*windows) : std::vector<std::unique_ptr<ScreenWindow>>{};
}

TEST(ScreenCapture, ListsAnotherProgramsWindowWithTitleAppAndFrame) {
  auto capture = make_x11_screen_capture();
  // The title holds non-ASCII bytes and is passed to the same lookups unchanged.
  Program message({"xmessage", "-title", "Vellumin Probe \xC3\xA9t\xC3\xA9", "-geometry", "+200+150", "hello"});
  auto windows = windows_once(*capture, "Vellumin Probe \xC3\xA9t\xC3\xA9");
  auto i = find_titled(windows, "Vellumin Probe \xC3\xA9t\xC3\xA9");
  ASSERT_TRUE(i) << "xmessage not listed";
  auto& w = *windows[*i];
  EXPECT_EQ(w.app_name(), std::string("Xmessage"));
  EXPECT_EQ(w.is_minimized(), false);

  // The frame holds the client window and the decorations the window manager added.
  // xwininfo's absolute corner: xdotool counts a reparented window's offset twice.
  std::string geometry = run("xwininfo -id " + std::to_string(w.handle()));
  auto field = [&](const char* name) {
    const char* at = strstr(geometry.c_str(), name);
    // A field that is missing reads as 0, which the assertion on cw catches for the width.
    return at ? atoi(at + strlen(name)) : 0;
  };
  int cx = field("Absolute upper-left X:"), cy = field("Absolute upper-left Y:");
  int cw = field("Width:"), ch = field("Height:");
  ASSERT_GT(cw, 0) << geometry;
  SCOPED_TRACE(geometry + " frame " + std::to_string(w.x().value_or(-1)) + "," + std::to_string(w.y().value_or(-1)) +
               " " + std::to_string(w.width().value_or(0)) + "x" + std::to_string(w.height().value_or(0)));
  ASSERT_TRUE(w.x() && w.y() && w.width() && w.height());
  // The frame must enclose the client, with a strictly taller height and a top above the client's.
  EXPECT_LE(*w.x(), cx);
  EXPECT_LT(*w.y(), cy) << "a title bar above the client";
  EXPECT_GE(int(*w.width()), cw);
  EXPECT_GT(int(*w.height()), ch);
  EXPECT_GE(*w.x() + int(*w.width()), cx + cw);
  EXPECT_GE(*w.y() + int(*w.height()), cy + ch);

  run("xdotool windowminimize --sync " + std::to_string(w.handle()));
  // The window manager marks it minimized in its own time.
  Result<bool> minimized = false;
  // Polls up to 100 × 50 ms; minimized starts as a successful false.
  for (int k = 0; k < 100 && !(minimized && *minimized); ++k) {
    std::this_thread::sleep_for(50ms);
    auto after = capture->all_windows();
    ASSERT_TRUE(after);
    auto j = find_titled(*after, "Vellumin Probe \xC3\xA9t\xC3\xA9");
    if (!j) break;  // left out entirely is fine too
    minimized = (*after)[*j]->is_minimized();
  }
  // Checked only when the last read succeeded.
  if (minimized) EXPECT_TRUE(*minimized);
  // A handle of a window that is gone fails its getters instead of crashing.
  message.end(SIGKILL);
  bool failed = false;
  for (int k = 0; k < 100 && !failed; ++k) {
    // All three getters must fail for the stale handle.
    failed = !w.title() && !w.app_name() && !w.is_minimized();
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(failed);
}

TEST(ScreenCapture, WindowsComeFrontToBack) {
  auto capture = make_x11_screen_capture();
  Program a({"xmessage", "-title", "Probe A", "-geometry", "+100+100", "a"});
  windows_once(*capture, "Probe A");
  Program b({"xmessage", "-title", "Probe B", "-geometry", "+150+150", "b"});
  auto windows = windows_once(*capture, "Probe B");
  auto ia = find_titled(windows, "Probe A"), ib = find_titled(windows, "Probe B");
  ASSERT_TRUE(ia && ib);
  // Listings go front to back, so a lower index is nearer the top.
  EXPECT_LT(*ib, *ia) << "the newer window is on top";
  run("xdotool windowactivate --sync " + std::to_string(windows[*ia]->handle()));
  // The window manager restacks in its own time.
  bool a_on_top = false;
  for (int k = 0; k < 100 && !a_on_top; ++k) {
    std::this_thread::sleep_for(50ms);
    auto raised = capture->all_windows();
    ASSERT_TRUE(raised);
    ia = find_titled(*raised, "Probe A"), ib = find_titled(*raised, "Probe B");
    ASSERT_TRUE(ia && ib);
    a_on_top = *ia < *ib;
  }
  EXPECT_TRUE(a_on_top) << "the activated window is on top";
}

TEST(ScreenCapture, AWindowWithoutClassIsNamedAfterItsProcess) {
  TestDisplay x;
  Program owner({"sleep", "60"});
  // A plain window with no class; _NET_WM_PID names the sleep process as its owner.
  Window window = XCreateSimpleWindow(x.display, x.root(), 300, 300, 200, 100, 0, 0, 0);
  XStoreName(x.display, window, "Classless Window");
  long pid = owner.pid;
  // Format 32 takes its data as an array of long, hence pid is declared long.
  XChangeProperty(x.display, window, XInternAtom(x.display, "_NET_WM_PID", False), XA_CARDINAL, 32,
                  PropModeReplace, reinterpret_cast<unsigned char*>(&pid), 1);
  XMapWindow(x.display, window);
  XSync(x.display, False);
  auto capture = make_x11_screen_capture();
  auto windows = windows_once(*capture, "Classless Window");
  auto i = find_titled(windows, "Classless Window");
  ASSERT_TRUE(i);
  // Without a class, the app name comes from the owning process's name.
  EXPECT_EQ(windows[*i]->app_name(), std::string("sleep"));
  XDestroyWindow(x.display, window);
  XSync(x.display, False);
}

TEST(ScreenCapture, LeavesOutTheProgramsOwnWindows) {
  TestDisplay x;
  Window own = XCreateSimpleWindow(x.display, x.root(), 10, 10, 200, 100, 0, 0, 0);
  XStoreName(x.display, own, "Own Window");
  // This process's own pid marks the window as the program's own.
  long pid = ::getpid();
  XChangeProperty(x.display, own, XInternAtom(x.display, "_NET_WM_PID", False), XA_CARDINAL, 32,
                  PropModeReplace, reinterpret_cast<unsigned char*>(&pid), 1);
  XMapWindow(x.display, own);
  XSync(x.display, False);
  auto capture = make_x11_screen_capture();
  Program other({"xmessage", "-title", "Other Window", "x"});
  auto windows = windows_once(*capture, "Other Window");
  // The other window being listed shows the listing ran while the own window was mapped.
  EXPECT_TRUE(find_titled(windows, "Other Window"));
  EXPECT_FALSE(find_titled(windows, "Own Window"));
  XDestroyWindow(x.display, own);
  XSync(x.display, False);
}

}  // namespace
}  // namespace vellumin
