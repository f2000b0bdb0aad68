#pragma once
// The accelerator grammar's keys as X keysyms, shared by the key grabs and
// the tray menu's accelerator labels.
#include "platform/linux/x11_headers.hpp"

#include <map>
#include <vector>

#include "platform/accelerator.hpp"

namespace vellumin::x11 {

KeySym keysym_of(Key key);

// The keysyms each key of the keyboard's first group gives with no modifier
// held or only lock modifiers (`locks`: Caps Lock's and Num Lock's bits),
// the modifiers a grab of ours leaves out.
using KeyboardLevels = std::map<KeyCode, std::vector<KeySym>>;
KeyboardLevels unmodified_levels(Display* display, unsigned locks);
// Every key that gives `sym` at some level, in keycode order: a keysym is
// often on more than one (the numpad's decimal point, the media keys).
std::vector<KeyCode> keycodes_of(const KeyboardLevels& keyboard, KeySym sym);

// "Ctrl+Shift+S": how a shortcut reads in messages and menus.
std::string shortcut_text(const Shortcut& shortcut);

}  // namespace vellumin::x11
