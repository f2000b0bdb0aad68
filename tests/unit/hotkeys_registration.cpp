/*
 * Checks how capture hotkeys are read from the settings store, validated, registered and
 * dispatched, using a `TestPlatform` that records every shortcut, window and screen call as text.
 * `load_hotkeys` reads the four known ids in a fixed order and gives none when nothing usable is
 * stored. `register_shortcuts` and `set_shortcuts` parse every accelerator before touching the
 * registry, then replace everything registered and keep a refusal status that is sent to the
 * pages. A press copies the screen, shows the overlay and sends the binding's id as the capture
 * mode, or parks it until the overlay page is ready.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "hotkeys/hotkeys.hpp"
#include "capture/overlay_state.hpp"
#include "test_platform.hpp"

namespace vellumin {

// Lets gtest print a binding as (id, accelerator) in failure messages instead of raw bytes.
static void PrintTo(const HotkeyBinding& binding, std::ostream* os) {
  *os << "(" << binding.id << ", " << binding.accelerator << ")";
}

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

using Bindings = std::vector<HotkeyBinding>;

// Shared fixture; each test gets a fresh `TestPlatform`, so registrations, stored files and
// recorded calls never leak between tests.
class Hotkeys : public ::testing::Test {
 protected:
  App& app() { return p.app(); }
  // Puts text in the fake settings file that the store opens; it need not be valid JSON, which the
  // load cases rely on.
  void store_settings(const std::string& text) { p.settings_files["settings.json"] = text; }
  // The overlay page has announced itself, so a capture is sent at once.
  void overlay_page_ready() { app().state<OverlayState>().ready = true; }
  // Returns the modes sent to the overlay as "capture:start" payloads, in send order, so a test
  // can tell which binding fired and how often.
  std::vector<std::string> captures_started() {
    std::vector<std::string> modes;
    for (auto& payload : p.payloads_sent("overlay", "capture:start")) modes.push_back(payload.get<std::string>());
    return modes;
  }

  TestPlatform p;
};

// The ids are the capture modes the overlay receives, and this order is the one `load_hotkeys`
// keeps when it reads stored bindings.
TEST_F(Hotkeys, DefaultsAreTheFourCaptureModesInOrder) {
  EXPECT_THAT(default_hotkeys(), ElementsAre(HotkeyBinding{"region", "CmdOrCtrl+Shift+S"},
                                             HotkeyBinding{"fullscreen", "CmdOrCtrl+Shift+F"},
                                             HotkeyBinding{"scroll", "CmdOrCtrl+Shift+R"},
                                             HotkeyBinding{"timed", "CmdOrCtrl+Shift+T"}));
}

// One stored-settings case: `name` becomes the test's name, and `loaded` is what `load_hotkeys`
// must return, none meaning the caller falls back to defaults.
struct StoredCase {
  const char* name;
  std::optional<std::string> file;  // none: no settings file
  std::optional<Bindings> loaded;
};

void PrintTo(const StoredCase& c, std::ostream* os) { *os << c.name; }

class LoadHotkeys : public Hotkeys, public ::testing::WithParamInterface<StoredCase> {};

// Besides the result, no "settings.save" call may appear: a partial stored list is returned as it
// is and never topped up with defaults and written back.
TEST_P(LoadHotkeys, ReadsTheFourIdsWithoutMerging) {
  const auto& c = GetParam();
  if (c.file) store_settings(*c.file);
  EXPECT_EQ(load_hotkeys(app()), c.loaded);
  EXPECT_THAT(p.calls_matching("settings.save"), IsEmpty());
}

// Cases cover missing, unparsable and mistyped data, where ids are taken in fixed order,
// exact-match ids, and entries that are empty or not strings. Only non-empty strings count; when
// none remain the result is none, and whitespace-only text is kept at this stage.
INSTANTIATE_TEST_SUITE_P(
    Settings, LoadHotkeys,
    ::testing::Values(
        StoredCase{"NoFile", std::nullopt, std::nullopt},
        StoredCase{"NotJson", "{hotkeys", std::nullopt},
        StoredCase{"NoHotkeysKey", R"({"format":"png"})", std::nullopt},
        StoredCase{"HotkeysNotAnObject", R"({"hotkeys":["region","F9"]})", std::nullopt},
        StoredCase{"OnlyRegion", R"({"hotkeys":{"region":"Ctrl+Alt+R"}})",
                   Bindings{{"region", "Ctrl+Alt+R"}}},
        StoredCase{"FixedOrderAndFifthKeyIgnored",
                   R"({"hotkeys":{"extra":"F1","timed":"F4","scroll":"F3","fullscreen":"F2","region":"F5"}})",
                   Bindings{{"region", "F5"}, {"fullscreen", "F2"}, {"scroll", "F3"}, {"timed", "F4"}}},
        StoredCase{"EmptyAndNonTextValuesOnly",
                   R"({"hotkeys":{"region":"","fullscreen":5,"scroll":null,"timed":["F9"]}})",
                   std::nullopt},
        StoredCase{"UnusableEntriesSkipped",
                   R"({"hotkeys":{"region":"","fullscreen":true,"scroll":"F3","timed":{}}})",
                   Bindings{{"scroll", "F3"}}},
        StoredCase{"IdsCompareExactly", R"({"hotkeys":{"Region":"F1","timed ":"F2","timed":"F9"}})",
                   Bindings{{"timed", "F9"}}},
        StoredCase{"BlanksAreNotEmpty", R"({"hotkeys":{"region":"   "}})",
                   Bindings{{"region", "   "}}}),
    [](const auto& info) { return std::string(info.param.name); });

// The store's in-memory value wins over the file: after `set` without a save, load sees only
// fullscreen F2 and the file's region F1 is gone.
TEST_F(Hotkeys, LoadSeesWhatThePageSetBeforeSaving) {
  store_settings(R"({"hotkeys":{"region":"F1"}})");
  auto store = p.settings().load("settings.json");
  ASSERT_TRUE(store);
  (*store)->set("hotkeys", Json{{"fullscreen", "F2"}});
  EXPECT_EQ(load_hotkeys(app()), (Bindings{{"fullscreen", "F2"}}));
}

// An open failure is not an error to the caller: it yields none plus exactly one prefixed line on
// stderr carrying the platform's message.
TEST_F(Hotkeys, StoreOpenFailureWritesOneLineAndGivesNone) {
  p.settings_open_error = "Permission denied (os error 13)";
  testing::internal::CaptureStderr();
  auto loaded = load_hotkeys(app());
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(loaded, std::nullopt);
  EXPECT_EQ(err, "[settings] store open failed, using default hotkeys: Permission denied (os error 13)\n");
}

// The first call registers a lone F9, as a recording key would be, and the second must drop it.
// Unregister-all comes first, then one register per binding in list order. The timed binding shows
// no "copying the screen" because a timed capture takes no copy at the press.
TEST_F(Hotkeys, RegisterReplacesEveryShortcutWithTheBindings) {
  ASSERT_TRUE(register_shortcuts(app(), {{"pause", "F9"}}));  // as a recording key would be
  p.clear_calls();
  ASSERT_TRUE(register_shortcuts(app(), default_hotkeys()));
  EXPECT_THAT(p.calls(), ElementsAre("shortcuts.unregister_all",
                                     "shortcuts.register Control+Shift+S copying the screen",
                                     "shortcuts.register Control+Shift+F copying the screen",
                                     "shortcuts.register Control+Shift+R copying the screen",
                                     "shortcuts.register Control+Shift+T"));
  EXPECT_FALSE(p.is_registered("F9"));
  EXPECT_EQ(p.registered.size(), 4u);
}

// Each pass first registers the defaults so there is something to remove. An empty list, or one
// whose accelerators are all empty, still succeeds and leaves the registry empty.
TEST_F(Hotkeys, EmptyListOrEmptyAcceleratorsLeaveNothingRegistered) {
  for (const Bindings& bindings : {Bindings{}, Bindings{{"region", ""}, {"timed", ""}}}) {
    ASSERT_TRUE(register_shortcuts(app(), default_hotkeys()));
    EXPECT_TRUE(register_shortcuts(app(), bindings));
    EXPECT_THAT(p.registered, IsEmpty());
  }
}

// An empty accelerator is skipped rather than refused, so the other binding still registers.
TEST_F(Hotkeys, EmptyAcceleratorsAreSkipped) {
  EXPECT_TRUE(register_shortcuts(app(), {{"region", ""}, {"timed", "Ctrl+Alt+T"}}));
  ASSERT_EQ(p.registered.size(), 1u);
  EXPECT_TRUE(p.is_registered("Ctrl+Alt+T"));
}

// A list that must be refused as a whole, with the exact error text expected.
struct BadAccelerator {
  Bindings bindings;
  const char* error;
};

void PrintTo(const BadAccelerator& c, std::ostream* os) { *os << c.error; }

class RefusedAccelerators : public Hotkeys, public ::testing::WithParamInterface<BadAccelerator> {};

// Every accelerator is parsed before any shortcut call, so a refusal issues neither the unregister
// nor any register, and the four defaults stay.
TEST_P(RefusedAccelerators, ChangeNothing) {
  ASSERT_TRUE(register_shortcuts(app(), default_hotkeys()));
  p.clear_calls();
  auto result = register_shortcuts(app(), GetParam().bindings);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), GetParam().error);
  // Nothing unregistered, nothing registered: the earlier hotkeys stay.
  EXPECT_THAT(p.calls_matching("shortcuts."), IsEmpty());
  EXPECT_EQ(p.registered.size(), 4u);
  EXPECT_TRUE(p.is_registered("CmdOrCtrl+Shift+S"));
}

// In the first case the bad accelerator comes third, after two valid ones, yet nothing is
// registered. "Shift+ F25" shows that tokens are trimmed before the key is checked, so the error
// names "F25" alone. A bare space after '+' is an EmptyToken, while whitespace-only text is an
// UnsupportedKey.
INSTANTIATE_TEST_SUITE_P(
    Validation, RefusedAccelerators,
    ::testing::Values(
        BadAccelerator{{{"region", "Ctrl+Alt+R"}, {"fullscreen", "F9"}, {"scroll", "CmdOrCtrl+Shift"}},
                       R"(invalid accelerator "CmdOrCtrl+Shift": InvalidFormat("CmdOrCtrl+Shift"))"},
        BadAccelerator{{{"region", "   "}}, R"(invalid accelerator "   ": UnsupportedKey("   "))"},
        BadAccelerator{{{"region", "CmdOrCtrl+ "}},
                       R"(invalid accelerator "CmdOrCtrl+ ": EmptyToken("CmdOrCtrl+ "))"},
        BadAccelerator{{{"timed", "Shift+ F25"}}, R"(invalid accelerator "Shift+ F25": UnsupportedKey("F25"))"},
        BadAccelerator{{{"region", "Ctrl+\""}}, R"(invalid accelerator "Ctrl+\"": UnsupportedKey("\""))"},
        // The first refusal is the one reported.
        BadAccelerator{{{"region", "!"}, {"timed", "S+Shift"}}, R"(invalid accelerator "!": UnsupportedKey("!"))"}));

// Registration failures differ from parse failures: the bindings that can register stay
// registered. Each refusal is reported as "id: message", joined with "; " in list order.
TEST_F(Hotkeys, RefusedRegistrationsAreJoinedAndTheOthersStay) {
  p.held_by_others = {parse_accelerator("F9").value(), parse_accelerator("F11").value()};
  auto result = register_shortcuts(app(), {{"region", "F9"}, {"fullscreen", "F10"}, {"scroll", "F11"}});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            "region: shortcut F9 is held by another program; scroll: shortcut F11 is held by another program");
  ASSERT_EQ(p.registered.size(), 1u);
  EXPECT_TRUE(p.is_registered("F10"));
}

// What did not take effect is kept for the pages and sent to them as it
// changes; an accelerator that does not parse changes nothing.
TEST_F(Hotkeys, TheStatusNamesEachHotkeyNotInEffectAndThePagesHearOfEachChange) {
  // Collects the "hotkeys:status" events as {to: window label, refused: payload} so the recipients
  // and their order can be compared.
  auto sent = [&] {
    std::vector<Json> out;
    for (auto& e : p.emitted)
      if (e.event == "hotkeys:status") out.push_back(Json{{"to", e.label}, {"refused", e.payload}});
    return out;
  };
  // Before any registration the status is an empty array.
  EXPECT_EQ(hotkey_status(app()), Json::array());
  p.held_by_others = {parse_accelerator("F9").value()};
  (void)register_shortcuts(app(), {{"region", "F9"}, {"fullscreen", "F10"}});
  const Json refused = Json::parse(
      R"([{"id":"region","accelerator":"F9","error":"shortcut F9 is held by another program"}])");
  EXPECT_EQ(hotkey_status(app()), refused);
  // A change is sent to "main" first, then to "settings".
  EXPECT_EQ(sent(), (std::vector<Json>{{{"to", "main"}, {"refused", refused}}, {{"to", "settings"}, {"refused", refused}}}));

  // The same outcome again is no news; one that does not parse changes nothing.
  (void)register_shortcuts(app(), {{"region", "F9"}, {"fullscreen", "F10"}});
  // A repeat with the same outcome sends nothing new, and a parse refusal leaves the stored status
  // as it was, so the count stays at 2.
  EXPECT_FALSE(register_shortcuts(app(), {{"region", "Ctrl+"}}));
  EXPECT_EQ(hotkey_status(app()), refused);
  EXPECT_EQ(sent().size(), 2u);

  // Clearing the refusals is a change too: two more events (4 in all), the last one to settings
  // with an empty list.
  ASSERT_TRUE(register_shortcuts(app(), {{"region", "F8"}}));
  EXPECT_EQ(hotkey_status(app()), Json::array());
  EXPECT_EQ(sent().size(), 4u);
  EXPECT_EQ(sent().back(), (Json{{"to", "settings"}, {"refused", Json::array()}}));
}

// Accelerators are compared after parsing, so case and spaces do not matter: "ctrl + alt + r"
// collides with "Ctrl+Alt+R". The error names the normalised form, and only the first binding
// fires.
TEST_F(Hotkeys, SecondBindingWithTheSameAcceleratorIsRefused) {
  auto result = register_shortcuts(app(), {{"region", "Ctrl+Alt+R"}, {"timed", "ctrl + alt + r"}});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "timed: shortcut Control+Alt+R is already registered");
  overlay_page_ready();
  ASSERT_TRUE(p.press("Ctrl+Alt+R"));
  EXPECT_THAT(captures_started(), ElementsAre("region"));
}

// A failing unregister-all does not stop the new bindings from registering.
TEST_F(Hotkeys, FailedUnregisterIsIgnored) {
  p.fail("shortcuts.unregister_all", "X connection broken");
  EXPECT_TRUE(register_shortcuts(app(), {{"region", "F9"}}));
  EXPECT_TRUE(p.is_registered("F9"));
}

// The press shows the overlay and sends "region" once. Calling the handler directly with
// `KeyState::Released` makes no platform call and sends no second capture.
TEST_F(Hotkeys, PressOpensTheOverlayOnceAndReleaseDoesNothing) {
  overlay_page_ready();
  ASSERT_TRUE(register_shortcuts(app(), default_hotkeys()));
  p.clear_calls();
  ASSERT_TRUE(p.press("CmdOrCtrl+Shift+S", /*release=*/false));
  EXPECT_THAT(p.calls_matching("windows.show"), ElementsAre("windows.show overlay"));
  EXPECT_THAT(captures_started(), ElementsAre("region"));

  p.clear_calls();
  p.registered.front().handler(parse_accelerator("CmdOrCtrl+Shift+S").value(), KeyState::Released);
  EXPECT_THAT(p.calls(), IsEmpty());
  EXPECT_THAT(captures_started(), ElementsAre("region"));
}

// Presses in a different order from the bindings prove that each handler carries its own id rather
// than a position.
TEST_F(Hotkeys, EachHotkeyOpensItsOwnMode) {
  overlay_page_ready();
  ASSERT_TRUE(register_shortcuts(app(), default_hotkeys()));
  for (const char* accelerator : {"CmdOrCtrl+Shift+T", "CmdOrCtrl+Shift+F", "CmdOrCtrl+Shift+R"})
    ASSERT_TRUE(p.press(accelerator));
  EXPECT_THAT(captures_started(), ElementsAre("timed", "fullscreen", "scroll"));
}

// Without the overlay page's ready flag nothing is sent; the mode waits in
// `OverlayState::pending_mode` until the page announces itself.
TEST_F(Hotkeys, PressBeforeThePageIsReadyParksTheMode) {
  ASSERT_TRUE(register_shortcuts(app(), default_hotkeys()));
  ASSERT_TRUE(p.press("CmdOrCtrl+Shift+F"));
  EXPECT_THAT(p.emitted, IsEmpty());
  EXPECT_EQ(app().state<OverlayState>().pending_mode, "fullscreen");
}

// With the overlay window destroyed, the press still copies the screen and looks the window up,
// then stops without any further call.
TEST_F(Hotkeys, PressWithoutOverlayWindowDoesNothing) {
  ASSERT_TRUE(register_shortcuts(app(), default_hotkeys()));
  p.destroy_window("overlay");
  p.clear_calls();
  ASSERT_TRUE(p.press("CmdOrCtrl+Shift+S"));
  EXPECT_THAT(p.calls(), ElementsAre("screen.copy_at_press", "windows.get_by_label overlay"));
}

// One primary 1x1 monitor with RGBA pixel 7,7,7,255, and the pointer placed on it.
TEST_F(Hotkeys, TheFrozenScreenIsTheScreenCopiedAtThePress) {
  overlay_page_ready();
  ASSERT_TRUE(register_shortcuts(app(), default_hotkeys()));
  MemoryPlatform::ScreenMonitorScript monitor;
  monitor.is_primary = true;
  monitor.image = RgbaImage{1, 1, {7, 7, 7, 255}};
  p.screen_monitors = {monitor};
  p.pointer = {10, 10};
  // The focused program redraws itself as the key is grabbed: the copy was taken before.
  auto at_press = p.registered.front().handler;
  p.registered.front().handler = [&](const Shortcut& s, KeyState k) {
    p.screen_monitors[0].image = RgbaImage{1, 1, {9, 9, 9, 255}};
    at_press(s, k);
  };
  ASSERT_TRUE(p.press("CmdOrCtrl+Shift+S"));
  ASSERT_NE(p.window("overlay")->backdrop, nullptr);
  EXPECT_EQ(p.window("overlay")->backdrop->pixels[0], 7);
  EXPECT_THAT(p.calls_matching("screen.capture_monitor"), IsEmpty());

  // A timed capture copies nothing at the press: its screenshot is taken when it ends.
  p.clear_calls();
  ASSERT_TRUE(p.press("CmdOrCtrl+Shift+T"));
  EXPECT_THAT(p.calls_matching("screen.copy_at_press"), IsEmpty());
}

// `set_shortcuts` accepts any id, including "custom" and the same id twice on different keys. The
// scope ends the list's life before the presses, so each handler must hold its own copy of the id
// it sends.
TEST_F(Hotkeys, SetShortcutsRegistersIdsOutsideTheFourUnchecked) {
  overlay_page_ready();
  {
    // The handlers own their ids: the page's list is gone before the presses.
    Bindings from_page{{"custom", "F7"}, {"region", "F8"}, {"region", "Alt+F8"}};
    ASSERT_TRUE(set_shortcuts(app(), from_page));
  }
  ASSERT_TRUE(p.press("F7"));
  ASSERT_TRUE(p.press("F8"));
  ASSERT_TRUE(p.press("Alt+F8"));
  EXPECT_THAT(captures_started(), ElementsAre("custom", "region", "region"));
}

// `set_shortcuts` also parses everything first: when the third accelerator fails, F10, registered
// earlier, is still held and F1 was never registered.
TEST_F(Hotkeys, SetShortcutsRefusalKeepsTheRecordingKeys) {
  ASSERT_TRUE(register_shortcuts(app(), {{"stop", "F10"}}));
  auto result = set_shortcuts(app(), {{"region", "F1"}, {"fullscreen", "F2"}, {"scroll", "CmdOrCtrl+Shift"}});
  ASSERT_FALSE(result);
  EXPECT_TRUE(p.is_registered("F10"));
  EXPECT_FALSE(p.is_registered("F1"));
}

}  // namespace
}  // namespace vellumin
