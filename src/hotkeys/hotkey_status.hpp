#pragma once
// The capture hotkeys of the last registration that did not take effect,
// registered at start-up: the pages show them where the user looks.
#include <mutex>
#include <string>
#include <vector>

namespace vellumin {

struct HotkeyRefusal {
  std::string id;
  std::string accelerator;
  std::string error;  // the registry's text: why it is not in effect
  bool operator==(const HotkeyRefusal&) const = default;
};

struct HotkeyStatus {
  std::mutex lock;
  std::vector<HotkeyRefusal> refused;  // in binding order
};

}  // namespace vellumin
