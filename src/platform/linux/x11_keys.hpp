#pragma once
// The accelerator grammar's keys as X keysyms, shared by the key grabs and
// the tray menu's accelerator labels.
#include "platform/linux/x11_headers.hpp"

#include "platform/accelerator.hpp"

namespace vellumin::x11 {

KeySym keysym_of(Key key);

// "Ctrl+Shift+S": how a shortcut reads in messages and menus.
std::string shortcut_text(const Shortcut& shortcut);

}  // namespace vellumin::x11
