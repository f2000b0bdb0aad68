/*
 * Turns the accelerator grammar's keys into X keysyms and finds the physical keys that produce
 * them. `keysym_of` gives the keysym for one key. `unmodified_levels` reads the keyboard's XKB map
 * once into a table of the keysyms each keycode yields without real modifiers. `keycodes_of` then
 * looks a keysym up in that table, so one table can answer many lookups. `shortcut_text` builds
 * the readable form of a shortcut.
 */
#include "platform/linux/x11_keys.hpp"

#include "platform/linux/x11_headers.hpp"

#include <algorithm>
#include <string>

namespace vellumin::x11 {

KeySym keysym_of(Key key) {
  auto k = static_cast<uint16_t>(key);
  // These ranges rely on the Key values and the keysyms running in the same order. For example,
  // Key::C is Key::A plus 2 and gives XK_a plus 2, which is XK_c. Letters map to the lowercase
  // keysym, the one found at a key's first level.
  if (key >= Key::A && key <= Key::Z) return XK_a + (k - uint16_t(Key::A));
  if (key >= Key::Digit0 && key <= Key::Digit9) return XK_0 + (k - uint16_t(Key::Digit0));
  if (key >= Key::F1 && key <= Key::F24) return XK_F1 + (k - uint16_t(Key::F1));
  if (key >= Key::Numpad0 && key <= Key::Numpad9) return XK_KP_0 + (k - uint16_t(Key::Numpad0));
  switch (key) {
    case Key::Backquote: return XK_grave;
    case Key::Minus: return XK_minus;
    case Key::Equal: return XK_equal;
    case Key::BracketLeft: return XK_bracketleft;
    case Key::BracketRight: return XK_bracketright;
    case Key::Backslash: return XK_backslash;
    case Key::Semicolon: return XK_semicolon;
    case Key::Quote: return XK_apostrophe;
    case Key::Comma: return XK_comma;
    case Key::Period: return XK_period;
    case Key::Slash: return XK_slash;
    case Key::ArrowUp: return XK_Up;
    case Key::ArrowDown: return XK_Down;
    case Key::ArrowLeft: return XK_Left;
    case Key::ArrowRight: return XK_Right;
    case Key::Tab: return XK_Tab;
    case Key::End: return XK_End;
    case Key::Escape: return XK_Escape;
    case Key::Home: return XK_Home;
    case Key::Pause: return XK_Pause;
    case Key::Enter: return XK_Return;
    case Key::Space: return XK_space;
    case Key::Delete: return XK_Delete;
    case Key::Insert: return XK_Insert;
    case Key::PageUp: return XK_Page_Up;
    case Key::PageDown: return XK_Page_Down;
    case Key::Backspace: return XK_BackSpace;
    case Key::CapsLock: return XK_Caps_Lock;
    case Key::NumLock: return XK_Num_Lock;
    case Key::ScrollLock: return XK_Scroll_Lock;
    case Key::PrintScreen: return XK_Print;
    case Key::NumpadAdd: return XK_KP_Add;
    case Key::NumpadDivide: return XK_KP_Divide;
    case Key::NumpadDecimal: return XK_KP_Decimal;
    case Key::NumpadMultiply: return XK_KP_Multiply;
    case Key::NumpadSubtract: return XK_KP_Subtract;
    case Key::NumpadEnter: return XK_KP_Enter;
    case Key::NumpadEqual: return XK_KP_Equal;
    case Key::AudioVolumeUp: return XF86XK_AudioRaiseVolume;
    case Key::AudioVolumeDown: return XF86XK_AudioLowerVolume;
    case Key::AudioVolumeMute: return XF86XK_AudioMute;
    case Key::MediaPlay: return XF86XK_AudioPlay;
    case Key::MediaPause: return XF86XK_AudioPause;
    // MediaPlayPause shares MediaPlay's keysym, so both find the same keys.
    case Key::MediaPlayPause: return XF86XK_AudioPlay;
    case Key::MediaStop: return XF86XK_AudioStop;
    case Key::MediaTrackNext: return XF86XK_AudioNext;
    case Key::MediaTrackPrevious: return XF86XK_AudioPrev;
    // NoSymbol makes keycodes_of answer no keys.
    default: return NoSymbol;
  }
}

KeyboardLevels unmodified_levels(Display* display, unsigned locks) {
  KeyboardLevels out;
  // One request fetches the key types and symbols of the core keyboard; if it fails, the table
  // stays empty.
  XkbDescPtr xkb = XkbGetMap(display, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd);
  if (!xkb) return out;
  for (int code = xkb->min_key_code; code <= xkb->max_key_code; ++code) {
    // Only group 0 is read; its width is the number of levels that key has.
    if (XkbKeyNumGroups(xkb, code) < 1) continue;
    const int width = XkbKeyGroupWidth(xkb, code, 0);
    if (width < 1) continue;
    auto& syms = out[KeyCode(code)];
    // Level 0, the keysym with nothing held, is always listed first.
    syms.push_back(XkbKeySymEntry(xkb, code, 0, 0));
    // A level that Shift or another modifier of a shortcut picks is not this key's.
    XkbKeyTypePtr type = XkbKeyKeyType(xkb, code, 0);
    // Each map entry names the modifier mask that picks a level. An entry is kept only if its mask
    // is non-empty and made of lock bits alone. For example, with Caps Lock's bit in `locks`, an
    // entry selected by Lock adds its level, while one needing Shift is skipped.
    for (int i = 0; i < type->map_count; ++i) {
      const XkbKTMapEntryRec& entry = type->map[i];
      if (entry.active && entry.level < width && entry.mods.mask && !(entry.mods.mask & ~locks))
        syms.push_back(XkbKeySymEntry(xkb, code, entry.level, 0));
    }
  }
  // Frees the whole description fetched above.
  XkbFreeKeyboard(xkb, 0, True);
  return out;
}

std::vector<KeyCode> keycodes_of(const KeyboardLevels& keyboard, KeySym sym) {
  std::vector<KeyCode> out;
  if (sym == NoSymbol) return out;
  // The map iterates in keycode order, and each key is added at most once even if `sym` sits on
  // several of its levels.
  for (const auto& [code, levels] : keyboard)
    if (std::ranges::find(levels, sym) != levels.end()) out.push_back(code);
  return out;
}

std::string shortcut_text(const Shortcut& shortcut) {
  std::string text;
  // Prefixes are always in the order Ctrl, Shift, Alt, Super, whatever order the bits were set in.
  if (shortcut.modifiers & kControl) text += "Ctrl+";
  if (shortcut.modifiers & kShift) text += "Shift+";
  if (shortcut.modifiers & kAlt) text += "Alt+";
  if (shortcut.modifiers & kSuper) text += "Super+";
  text += key_name(shortcut.key);
  return text;
}

}  // namespace vellumin::x11
