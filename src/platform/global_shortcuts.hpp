#pragma once
#include <functional>
#include <string>

#include "platform/accelerator.hpp"
#include "platform/result.hpp"

namespace vellumin {

enum class KeyState { Pressed, Released };

// Called with the shortcut and the key state. Presses arrive on the
// event-loop thread, releases may arrive on another thread. The registry
// holds its table's lock while it calls a handler, so a handler must not
// register or unregister shortcuts.
using ShortcutHandler = std::function<void(const Shortcut&, KeyState)>;

struct ShortcutOptions {
  // At each press the screen is copied at once, before the press reaches
  // the handler (ScreenCapture::take_copy_at_press): while a grabbed key is
  // held, the focused program counts as having lost the focus, and closes
  // its tooltips and menus a moment later.
  bool copy_screen = false;
};

// System-wide shortcuts, without key repeat: holding a key gives one press.
class GlobalShortcutRegistry {
 public:
  virtual ~GlobalShortcutRegistry() = default;

  std::expected<Shortcut, AcceleratorError> parse(std::string_view text) const {
    return parse_accelerator(text);
  }
  // Fails with a display text when the shortcut is already registered (by
  // this program or another) or the system refuses the key.
  virtual Status on_shortcut(const Shortcut& shortcut, ShortcutHandler handler, ShortcutOptions options = {}) = 0;
  // Removes every shortcut of the program and releases its handler.
  virtual Status unregister_all() = 0;
  // While suspended, no shortcut of the program takes its key from the other
  // windows: a press reaches the focused window (a field that records a key
  // combination). The table stays; registrations made meanwhile take their
  // keys at the resume, and one the system refuses then is dropped.
  virtual Status set_suspended(bool suspended) = 0;
  // While suspended, a combination pressed that another program holds, which
  // therefore reaches no window of ours, is told here by how it reads
  // ("Ctrl+Alt+X"), on the event-loop thread. Replaces the handler.
  using HeldElsewhereHandler = std::function<void(const std::string& combination)>;
  virtual void on_held_elsewhere(HeldElsewhereHandler handler) = 0;
};

}  // namespace vellumin
