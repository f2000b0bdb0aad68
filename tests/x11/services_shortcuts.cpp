#include <gtest/gtest.h>

#include <thread>

#include "platform/linux/services.hpp"
#include "platform/linux/x11_headers.hpp"
#include "platform/linux/x11_keys.hpp"
#include "services_support.hpp"

namespace vellumin {
namespace {

using namespace std::chrono_literals;
using testing::pump_for;
using testing::pump_until;
using testing::run_while_pumping;

Shortcut parsed(std::string_view text) {
  auto shortcut = parse_accelerator(text);
  EXPECT_TRUE(shortcut) << text;
  return shortcut.value_or(Shortcut{});
}

// Counts what reaches a handler, and on which thread.
struct Seen {
  int presses = 0, releases = 0;
  bool off_main_thread = false;
  std::thread::id main = std::this_thread::get_id();
  ShortcutHandler handler() {
    return [this](const Shortcut&, KeyState state) {
      if (std::this_thread::get_id() != main) off_main_thread = true;
      (state == KeyState::Pressed ? presses : releases)++;
    };
  }
};

class Shortcuts : public ::testing::Test {
 protected:
  void SetUp() override { testing::init_gtk(); }
  // xdotool runs while the main loop serves, then the loop drains late deliveries.
  void xdotool(const std::string& args) {
    run_while_pumping("xdotool " + args);
    pump_for(300ms);
  }
  std::unique_ptr<GlobalShortcutRegistry> registry = make_x11_shortcut_registry();
};

TEST_F(Shortcuts, APressReachesTheHandlerOnceOnTheMainLoop) {
  Seen seen;
  ASSERT_TRUE(registry->on_shortcut(parsed("CmdOrCtrl+Shift+S"), seen.handler()));
  xdotool("key ctrl+shift+s");
  EXPECT_EQ(seen.presses, 1);
  EXPECT_EQ(seen.releases, 1);
  EXPECT_FALSE(seen.off_main_thread);
  // Another combination of the same key is not ours.
  xdotool("key ctrl+s");
  EXPECT_EQ(seen.presses, 1);
}

TEST_F(Shortcuts, AKeyHeldDownGivesOnePress) {
  Seen seen;
  ASSERT_TRUE(registry->on_shortcut(parsed("F9"), seen.handler()));
  xdotool("keydown F9 sleep 1 keyup F9");
  EXPECT_EQ(seen.presses, 1);
  EXPECT_EQ(seen.releases, 1);
}

TEST_F(Shortcuts, WorksWithTheLockKeysOn) {
  Seen seen;
  ASSERT_TRUE(registry->on_shortcut(parsed("Ctrl+Alt+K"), seen.handler()));
  for (const char* lock : {"Num_Lock", "Caps_Lock"}) {
    xdotool(std::string("key ") + lock);
    xdotool("key ctrl+alt+k");
    xdotool(std::string("key ") + lock);
  }
  EXPECT_EQ(seen.presses, 2);
}

// A second client of the server, as another program holding a key would be.
struct OtherClient {
  Display* display = XOpenDisplay(nullptr);
  ~OtherClient() { XCloseDisplay(display); }
  // The X error of the grab, 0 when granted.
  static int last_error;
  int grab(KeySym sym, unsigned modifiers) { return grab_code(XKeysymToKeycode(display, sym), modifiers); }
  int grab_code(KeyCode code, unsigned modifiers) {
    last_error = 0;
    auto previous = XSetErrorHandler([](Display*, XErrorEvent* e) {
      last_error = e->error_code;
      return 0;
    });
    XGrabKey(display, code, modifiers, DefaultRootWindow(display), False, GrabModeAsync, GrabModeAsync);
    XSync(display, False);
    XSetErrorHandler(previous);
    return last_error;
  }
};
int OtherClient::last_error = 0;

TEST_F(Shortcuts, AKeyGrabbedByAnotherProgramIsRefusedAndLeavesNoGrab) {
  // The other program holds only the Caps Lock variant: every other variant we
  // grab first has to be taken back.
  auto other = std::make_unique<OtherClient>();
  ASSERT_EQ(other->grab(XK_g, ControlMask | Mod1Mask | LockMask), 0);
  Seen seen;
  auto refused = registry->on_shortcut(parsed("Ctrl+Alt+G"), seen.handler());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "the shortcut Ctrl+Alt+G is already registered by another program");
  other.reset();
  OtherClient third;
  EXPECT_EQ(third.grab(XK_g, ControlMask | Mod1Mask), 0) << "a grab of ours was left behind";
}

TEST_F(Shortcuts, RegisteringTwiceIsRefused) {
  Seen seen;
  ASSERT_TRUE(registry->on_shortcut(parsed("Ctrl+Shift+F"), seen.handler()));
  auto again = registry->on_shortcut(parsed("ctrl + shift + f"), seen.handler());
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "the shortcut Ctrl+Shift+F is already registered");
}

TEST_F(Shortcuts, UnregisterAllReleasesEveryKey) {
  Seen seen;
  ASSERT_TRUE(registry->on_shortcut(parsed("Ctrl+Shift+R"), seen.handler()));
  ASSERT_TRUE(registry->on_shortcut(parsed("F10"), seen.handler()));
  ASSERT_TRUE(registry->unregister_all());
  xdotool("key ctrl+shift+r");
  xdotool("key F10");
  EXPECT_EQ(seen.presses, 0);
  {
    OtherClient other;
    EXPECT_EQ(other.grab(XK_r, ControlMask | ShiftMask), 0);
    EXPECT_EQ(other.grab(XK_F10, 0), 0);
  }
  // And the same keys can be registered again afterwards.
  ASSERT_TRUE(registry->on_shortcut(parsed("F10"), seen.handler()));
  xdotool("key F10");
  EXPECT_EQ(seen.presses, 1);
}

TEST_F(Shortcuts, SuspendedShortcutsLeaveTheirKeysToOthersUntilTheResume) {
  Seen seen, later;
  ASSERT_TRUE(registry->on_shortcut(parsed("Ctrl+Shift+S"), seen.handler()));
  ASSERT_TRUE(registry->set_suspended(true));
  xdotool("key ctrl+shift+s");
  EXPECT_EQ(seen.presses, 0);
  {
    OtherClient other;  // the key is free: a focused window gets it
    EXPECT_EQ(other.grab(XK_s, ControlMask | ShiftMask), 0);
  }
  // A registration while suspended takes its key at the resume.
  ASSERT_TRUE(registry->on_shortcut(parsed("F11"), later.handler()));
  xdotool("key F11");
  EXPECT_EQ(later.presses, 0);
  ASSERT_TRUE(registry->set_suspended(false));
  xdotool("key ctrl+shift+s");
  xdotool("key F11");
  EXPECT_EQ(seen.presses, 1);
  EXPECT_EQ(later.presses, 1);
}

TEST_F(Shortcuts, AKeyTakenWhileSuspendedIsDroppedAtTheResume) {
  Seen seen;
  ASSERT_TRUE(registry->on_shortcut(parsed("Ctrl+Alt+J"), seen.handler()));
  ASSERT_TRUE(registry->set_suspended(true));
  OtherClient other;
  ASSERT_EQ(other.grab(XK_j, ControlMask | Mod1Mask), 0);
  ASSERT_TRUE(registry->set_suspended(false));
  // Gone from the table: it can be registered again once the other program lets go.
  auto again = registry->on_shortcut(parsed("Ctrl+Alt+J"), seen.handler());
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "the shortcut Ctrl+Alt+J is already registered by another program");
}

TEST_F(Shortcuts, WhileSuspendedACombinationAnotherProgramHoldsIsToldByName) {
  OtherClient other;
  ASSERT_EQ(other.grab(XK_g, ControlMask | Mod1Mask), 0);
  std::vector<std::string> held;
  registry->on_held_elsewhere([&](const std::string& combination) { held.push_back(combination); });
  xdotool("key ctrl+alt+g");
  EXPECT_TRUE(held.empty()) << "told only while suspended";
  ASSERT_TRUE(registry->set_suspended(true));
  xdotool("key ctrl+alt+g");
  xdotool("key ctrl+alt+h");  // free: it reaches the focused window
  xdotool("key g");
  EXPECT_EQ(held, std::vector<std::string>{"Ctrl+Alt+G"});
  // The probe took no grab of its own: the free combination is still free.
  OtherClient third;
  EXPECT_EQ(third.grab(XK_h, ControlMask | Mod1Mask), 0);
  ASSERT_TRUE(registry->set_suspended(false));
}

TEST(KeysOfAKeysym, EveryKeyThatGivesItAtAnyLevel) {
  const x11::KeyboardLevels keyboard = {
      {38, {XK_a, XK_A}},
      {91, {XK_KP_Delete, XK_KP_Decimal}},  // the numpad's point, with Num Lock
      {129, {XK_KP_Decimal}},
      {172, {XF86XK_AudioPlay}},
      {208, {XF86XK_AudioPlay}},
      {209, {XF86XK_AudioPause}},
      {210, {}},
  };
  struct Case {
    KeySym sym;
    std::vector<KeyCode> codes;
  };
  const Case cases[] = {
      {XK_KP_Decimal, {91, 129}},
      {XF86XK_AudioPlay, {172, 208}},
      {XF86XK_AudioPause, {209}},
      {XK_a, {38}},
      {XK_F24, {}},
      {NoSymbol, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(x11::keycodes_of(keyboard, c.sym), c.codes) << XKeysymToString(c.sym);
}

// Puts keysyms on keycodes for the length of a test, then the old ones back.
class KeymapChange {
 public:
  KeymapChange(std::vector<std::pair<KeyCode, std::vector<KeySym>>> keys) : display_(XOpenDisplay(nullptr)) {
    for (auto& [code, syms] : keys) {
      int per = 0;
      KeySym* old = XGetKeyboardMapping(display_, code, 1, &per);
      saved_.push_back({code, std::vector<KeySym>(old, old + per)});
      XFree(old);
      set(code, syms);
    }
    XSync(display_, False);
  }
  ~KeymapChange() {
    for (auto& [code, syms] : saved_) set(code, syms);
    XSync(display_, False);
    XCloseDisplay(display_);
  }

 private:
  void set(KeyCode code, std::vector<KeySym> syms) {
    if (syms.empty()) syms.push_back(NoSymbol);
    XChangeKeyboardMapping(display_, code, int(syms.size()), syms.data(), 1);
  }
  Display* display_;
  std::vector<std::pair<KeyCode, std::vector<KeySym>>> saved_;
};

TEST_F(Shortcuts, EveryKeyOfTheKeysymFiresWithTheLockKeysOnOrOff) {
  // Two keys that give the numpad's point (one only with Num Lock), and
  // three media keys that play.
  KeymapChange keymap({{91, {XK_KP_Delete, XK_KP_Decimal}},
                       {129, {XK_KP_Decimal}},
                       {172, {XF86XK_AudioPlay, XF86XK_AudioPause}},
                       {208, {XF86XK_AudioPlay}},
                       {215, {XF86XK_AudioPlay}}});
  pump_for(200ms);
  Seen point, play;
  ASSERT_TRUE(registry->on_shortcut(parsed("NumDecimal"), point.handler()));
  ASSERT_TRUE(registry->on_shortcut(parsed("MediaPlay"), play.handler()));
  // xdotool takes a number of more than one digit as a keycode.
  for (const char* lock : {"", "Num_Lock"}) {
    if (*lock) xdotool(std::string("key ") + lock);
    xdotool("key 91");
    xdotool("key 129");
    if (*lock) xdotool(std::string("key ") + lock);
  }
  for (const char* code : {"172", "208", "215"}) xdotool(std::string("key ") + code);
  EXPECT_EQ(point.presses, 4);
  EXPECT_EQ(play.presses, 3);
  // And every one of them is let go with the shortcut.
  ASSERT_TRUE(registry->unregister_all());
  OtherClient other;
  for (KeyCode code : {91, 129, 172, 208, 215}) EXPECT_EQ(other.grab_code(code, 0), 0) << int(code);
}

TEST_F(Shortcuts, TwoNamesOfOneKeyAreRefused) {
  KeymapChange keymap({{172, {XF86XK_AudioPlay, XF86XK_AudioPause}}, {208, {XF86XK_AudioPlay}}});
  pump_for(200ms);
  Seen seen;
  ASSERT_TRUE(registry->on_shortcut(parsed("MediaPlay"), seen.handler()));
  struct Case {
    const char* accelerator;
    const char* error;  // none: registered
  };
  const Case cases[] = {
      {"MediaPlayPause", "the shortcut MediaPlayPause is the same key as MediaPlay, which is already registered"},
      // Its key gives MediaPause only with Shift, which a press without it is not.
      {"MediaPause", nullptr},
      // The same key with modifiers is another shortcut.
      {"Shift+MediaPlayPause", nullptr},
  };
  for (const auto& c : cases) {
    auto registered = registry->on_shortcut(parsed(c.accelerator), seen.handler());
    if (!c.error) {
      EXPECT_TRUE(registered) << c.accelerator << ": " << registered.error();
    } else {
      ASSERT_FALSE(registered) << c.accelerator;
      EXPECT_EQ(registered.error(), c.error);
    }
  }
}

}  // namespace
}  // namespace vellumin
