#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.hpp"
#include "platform/types.hpp"

namespace vellumin {

// A monitor as the screen-capture service enumerates it: each getter may fail
// on its own. Handles are used on the thread that enumerated them.
class ScreenMonitor {
 public:
  virtual ~ScreenMonitor() = default;
  virtual Result<std::string> name() = 0;
  virtual Result<int32_t> x() = 0;
  virtual Result<int32_t> y() = 0;
  virtual Result<uint32_t> width() = 0;
  virtual Result<uint32_t> height() = 0;
  virtual Result<bool> is_primary() = 0;
  // The monitor's whole rectangle as 8-bit RGBA. The image is the caller's
  // to keep; its memory may be reused by a later capture once it is let go.
  virtual Result<std::shared_ptr<const RgbaImage>> capture() = 0;
};

// A visible top-level window of another program; each getter may fail on its own.
class ScreenWindow {
 public:
  virtual ~ScreenWindow() = default;
  virtual uint64_t handle() = 0;  // the platform's window id; cannot fail
  virtual Result<bool> is_minimized() = 0;
  virtual Result<std::string> title() = 0;
  virtual Result<std::string> app_name() = 0;
  // The visible frame, decorations included, in physical pixels.
  virtual Result<int32_t> x() = 0;
  virtual Result<int32_t> y() = 0;
  virtual Result<uint32_t> width() = 0;
  virtual Result<uint32_t> height() = 0;
};

// A monitor's picture and where the monitor lies on the virtual desktop.
struct ScreenCopy {
  std::shared_ptr<const RgbaImage> image;
  MonitorInfo monitor;  // the rectangle only: no name, not primary
};

// Runs on the event-loop thread.
class ScreenCapture {
 public:
  virtual ~ScreenCapture() = default;
  // The monitor under the pointer as the screen showed it at the last press
  // of a shortcut registered with copy_screen, taken at most once and only
  // within a second of that press; none otherwise.
  virtual std::optional<ScreenCopy> take_copy_at_press() = 0;
  // In the system's enumeration order.
  virtual Result<std::vector<std::unique_ptr<ScreenMonitor>>> all_monitors() = 0;
  // Stacking order, front to back, without the program's own windows and
  // without windows that cannot be captured (hidden, empty frame).
  virtual Result<std::vector<std::unique_ptr<ScreenWindow>>> all_windows() = 0;
};

}  // namespace vellumin
