// The screen copy of a copying shortcut against a focused program that
// repaints itself the moment the key grab takes its focus.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/services.hpp"
#include "platform/linux/x11_headers.hpp"
#include "services_support.hpp"

namespace vellumin {
namespace {

using namespace std::chrono_literals;
using testing::pump_for;
using testing::pump_until;
using testing::run_while_pumping;

constexpr uint32_t kGreen = 0x008000, kRed = 0xFF0000, kBlue = 0x0000FF;

Shortcut parsed(std::string_view text) {
  auto shortcut = parse_accelerator(text);
  EXPECT_TRUE(shortcut) << text;
  return shortcut.value_or(Shortcut{});
}

unsigned long pixel_of(Display* display, uint32_t rgb) {
  Visual* visual = DefaultVisual(display, DefaultScreen(display));
  auto channel = [](uint32_t value, unsigned long mask) {
    int shift = __builtin_ctzl(mask);
    return ((value * (mask >> shift) + 127) / 255) << shift;
  };
  return channel(rgb >> 16 & 0xFF, visual->red_mask) | channel(rgb >> 8 & 0xFF, visual->green_mask) |
         channel(rgb & 0xFF, visual->blue_mask);
}

// A green window with the keyboard focus. When `turns_red`, its own thread
// and connection paint it red as soon as a key grab takes the focus from it
// (FocusOut, NotifyGrab), as a toolkit's window going to the backdrop does,
// only without waiting for a frame.
class FocusedWindow {
 public:
  static constexpr int kX = 400, kY = 300, kSize = 200;

  explicit FocusedWindow(bool turns_red) : turns_red_(turns_red) {
    Window root = DefaultRootWindow(display_);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = pixel_of(display_, kGreen);
    attributes.event_mask = FocusChangeMask;
    window_ = XCreateWindow(display_, root, kX, kY, kSize, kSize, 0, CopyFromParent, InputOutput, CopyFromParent,
                            CWOverrideRedirect | CWBackPixel | CWEventMask, &attributes);
    XMapRaised(display_, window_);
    XSync(display_, False);
    XSetInputFocus(display_, window_, RevertToPointerRoot, CurrentTime);
    XSync(display_, False);
    watcher_ = std::thread([this] { watch(); });
  }

  ~FocusedWindow() {
    // The watcher's own connection gets a message sent with no event mask.
    Display* other = XOpenDisplay(nullptr);
    XEvent stop{};
    stop.xclient.type = ClientMessage;
    stop.xclient.window = window_;
    stop.xclient.format = 32;
    XSendEvent(other, window_, False, NoEventMask, &stop);
    XCloseDisplay(other);
    watcher_.join();
    XDestroyWindow(display_, window_);
    XCloseDisplay(display_);
  }

  Window window() const { return window_; }
  bool focused() {
    Window focus = None;
    int revert = 0;
    XGetInputFocus(display_, &focus, &revert);
    return focus == window_;
  }

 private:
  void watch() {
    GC gc = XCreateGC(display_, window_, 0, nullptr);
    XSetForeground(display_, gc, pixel_of(display_, kRed));
    for (;;) {
      XEvent event;
      XNextEvent(display_, &event);
      if (event.type == ClientMessage) break;
      if (event.type == FocusOut && event.xfocus.mode == NotifyGrab && turns_red_) {
        XFillRectangle(display_, window_, gc, 0, 0, kSize, kSize);
        XFlush(display_);
      }
    }
    XFreeGC(display_, gc);
  }

  Display* display_ = XOpenDisplay(nullptr);
  Window window_ = None;
  bool turns_red_;
  std::thread watcher_;
};

// The test's own connection: paints the window as another program would and
// moves the pointer.
struct Painter {
  Display* display = XOpenDisplay(nullptr);
  ~Painter() { XCloseDisplay(display); }
  void fill(Window window, uint32_t rgb) {
    GC gc = XCreateGC(display, window, 0, nullptr);
    XSetForeground(display, gc, pixel_of(display, rgb));
    XFillRectangle(display, window, gc, 0, 0, FocusedWindow::kSize, FocusedWindow::kSize);
    XFreeGC(display, gc);
    XSync(display, False);
  }
  void point_at(int x, int y) {
    XWarpPointer(display, None, DefaultRootWindow(display), 0, 0, 0, 0, x, y);
    XSync(display, False);
  }
};

uint32_t colour_at(const ScreenCopy& copy, int x, int y) {
  const uint8_t* p = copy.image->pixels.data() +
                     (size_t(y - copy.monitor.y) * copy.image->width + size_t(x - copy.monitor.x)) * 4;
  return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
}

// The registry and the screen capture as the platform joins them, with the
// copier's steps written down, and the copy the press's handler takes.
struct Copying {
  Copying() { testing::init_gtk(); }

  std::unique_ptr<ScreenCapture> screen = make_x11_screen_capture();
  std::mutex lock;
  std::vector<std::string> steps_taken;
  std::unique_ptr<GlobalShortcutRegistry> registry = make_x11_shortcut_registry(ScreenCopier{
      [this] { prepare_screen_copies(*screen); },
      [this] {
        PressCopyStep step = press_copy_step();
        // A press's own copy comes late, as on a loaded machine: a program
        // that repaints as it loses the focus has done so by then.
        if (step == PressCopyStep::AtPress || step == PressCopyStep::Keep) std::this_thread::sleep_for(100ms);
        copy_screen_at_press(*screen);
        std::lock_guard guard(lock);
        steps_taken.push_back(step == PressCopyStep::AtPress ? "at press"
                              : step == PressCopyStep::Ahead ? "ahead"
                              : step == PressCopyStep::Keep  ? "keep"
                                                             : "drop");
      }});
  int presses = 0;
  std::optional<ScreenCopy> copied;

  ShortcutHandler handler() {
    return [this](const Shortcut&, KeyState state) {
      if (state != KeyState::Pressed) return;
      ++presses;
      copied = screen->take_copy_at_press();
    };
  }
  std::vector<std::string> steps() {
    std::lock_guard guard(lock);
    return steps_taken;
  }
  bool took(const std::string& step) {
    auto all = steps();
    return std::find(all.begin(), all.end(), step) != all.end();
  }
  void xdotool(const std::string& args) { run_while_pumping("xdotool " + args); }
  uint32_t on_screen(int x, int y) {
    auto monitors = screen->all_monitors();
    if (!monitors || monitors->empty()) return 0;
    auto shot = monitors->front()->capture();
    if (!shot) return 0;
    return colour_at(ScreenCopy{*shot, {}}, x, y);
  }
};

struct Case {
  const char* name;
  const char* shortcut;    // registered with copy_screen
  bool turns_red;          // the window repaints as the press unfocuses it
  const char* held;        // xdotool keys held before the key; "" for none
  bool drawn_while_held;   // the window repainted blue between those and the key
  const char* key;         // pressed while they are held; null: they are let go without it
  uint32_t copied;         // the window in the press's copy
  std::vector<std::string> steps;
};

const Case kCases[] = {
    {"the press's copy shows the window as it was before the grab unfocused it", "Ctrl+Shift+S", true,
     "ctrl+shift", false, "s", kGreen, {"ahead", "keep"}},
    {"a window drawn while the modifiers are held is copied as it is at the press", "Ctrl+Shift+S", false,
     "ctrl+shift", true, "s", kBlue, {"ahead", "drop", "at press"}},
    {"modifiers let go without the key leave no copy", "Ctrl+Shift+S", false, "ctrl+shift", false, nullptr, 0,
     {"ahead", "drop"}},
    {"a shortcut without modifiers copies at its press", "F9", false, "", false, "F9", kGreen, {"at press"}},
};

TEST(ShortcutCopies, TheCopyIsOfTheScreenAsItWasAtThePress) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Painter painter;
    FocusedWindow window(c.turns_red);
    ASSERT_TRUE(window.focused());
    Copying copying;
    ASSERT_TRUE(copying.registry->on_shortcut(parsed(c.shortcut), copying.handler(), {.copy_screen = true}));
    const int x = FocusedWindow::kX + FocusedWindow::kSize / 2, y = FocusedWindow::kY + FocusedWindow::kSize / 2;
    ASSERT_EQ(copying.on_screen(x, y), kGreen);
    if (*c.held) {
      copying.xdotool(std::string("keydown ") + c.held);
      ASSERT_TRUE(pump_until([&] { return copying.took("ahead"); }));
    }
    if (c.drawn_while_held) painter.fill(window.window(), kBlue);
    if (c.key) {
      copying.xdotool(std::string("key ") + c.key);
      EXPECT_TRUE(pump_until([&] { return copying.presses == 1; }));
    }
    if (*c.held) copying.xdotool(std::string("keyup ") + c.held);
    pump_until([&] { return copying.steps().size() >= c.steps.size(); }, 3s);
    pump_for(100ms);
    EXPECT_EQ(copying.steps(), c.steps);
    if (c.key) {
      ASSERT_TRUE(copying.copied);
      EXPECT_EQ(colour_at(*copying.copied, x, y), c.copied);
      // The window did change at the press: the copy was taken before.
      if (c.turns_red) {
        EXPECT_EQ(copying.on_screen(x, y), kRed);
      }
    } else {
      EXPECT_FALSE(copying.screen->take_copy_at_press());
    }
  }
}

TEST(ShortcutCopies, TypingAndOtherModifiersCopyNothing) {
  Copying copying;
  int timed = 0;
  ASSERT_TRUE(copying.registry->on_shortcut(parsed("Ctrl+Shift+S"), copying.handler(), {.copy_screen = true}));
  ASSERT_TRUE(copying.registry->on_shortcut(parsed("Ctrl+Alt+T"), [&](const Shortcut&, KeyState state) {
    if (state == KeyState::Pressed) ++timed;
  }));
  for (const char* keys : {"a", "ctrl+a", "shift+b", "alt+shift+c", "ctrl+alt+t"})
    copying.xdotool(std::string("key ") + keys);
  pump_until([&] { return timed == 1; });
  pump_for(200ms);
  EXPECT_EQ(timed, 1);
  EXPECT_EQ(copying.steps(), std::vector<std::string>{});
  // And the copying shortcut's own modifiers do copy ahead.
  copying.xdotool("key ctrl+shift+s");
  pump_until([&] { return copying.presses == 1; });
  EXPECT_EQ(copying.steps(), (std::vector<std::string>{"ahead", "keep"}));
}

TEST(ShortcutCopies, APointerMovedToAnotherMonitorIsCopiedThereAtThePress) {
  Painter painter;
  Display* d = painter.display;
  Window root = DefaultRootWindow(d);
  const int half = DisplayWidth(d, 0) / 2, height = DisplayHeight(d, 0);
  const char* names[] = {"VELLUMIN-COPY-LEFT", "VELLUMIN-COPY-RIGHT"};
  XRRScreenResources* resources = XRRGetScreenResources(d, root);
  for (int side = 0; side < 2; ++side) {
    XRRMonitorInfo* m = XRRAllocateMonitor(d, side == 0 && resources->noutput > 0 ? 1 : 0);
    m->name = XInternAtom(d, names[side], False);
    m->x = side * half, m->y = 0, m->width = half, m->height = height;
    m->mwidth = 300, m->mheight = 300, m->primary = side == 0;
    if (side == 0 && resources->noutput > 0) m->outputs[0] = resources->outputs[0];
    XRRSetMonitor(d, root, m);
    XRRFreeMonitors(m);
  }
  XRRFreeScreenResources(resources);
  XSync(d, False);
  struct Restore {
    Display* d;
    const char** names;
    ~Restore() {
      for (int side = 0; side < 2; ++side)
        XRRDeleteMonitor(d, DefaultRootWindow(d), XInternAtom(d, names[side], False));
      XSync(d, False);
    }
  } restore{d, names};

  Copying copying;
  ASSERT_TRUE(copying.registry->on_shortcut(parsed("Ctrl+Shift+S"), copying.handler(), {.copy_screen = true}));
  painter.point_at(100, 100);
  copying.xdotool("keydown ctrl+shift");
  ASSERT_TRUE(pump_until([&] { return copying.took("ahead"); }));
  painter.point_at(half + 100, 100);
  copying.xdotool("key s");
  copying.xdotool("keyup ctrl+shift");
  ASSERT_TRUE(pump_until([&] { return copying.presses == 1; }));
  ASSERT_TRUE(copying.copied);
  EXPECT_EQ(copying.copied->monitor.x, half);
  EXPECT_EQ(copying.copied->image->width, uint32_t(half));
  EXPECT_EQ(copying.steps(), (std::vector<std::string>{"ahead", "keep"}));
}

}  // namespace
}  // namespace vellumin
