#pragma once
// Whether a window of ours holds the keyboard (an active grab): the global
// shortcuts' passive grabs cannot activate meanwhile, so their reader takes
// the presses from the raw key events, which reach it through any grab.
#include <atomic>

namespace vellumin {

inline std::atomic<bool>& keyboard_held_by_window() {
  static std::atomic<bool> held{false};
  return held;
}

}  // namespace vellumin
