#pragma once
// What else the pages may ask of the program's windows, beyond what the
// program itself does with them (WindowManager).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"
#include "platform/types.hpp"

namespace vellumin {

// Windows by label, as WindowManager addresses them, on the event-loop
// thread; an operation on a label with no window fails with "window not
// found: LABEL". Positions and sizes are physical pixels.
class PageWindows {
 public:
  virtual ~PageWindows() = default;

  // The labels of the windows that exist, in creation order.
  virtual std::vector<std::string> labels() const = 0;
  // The window is destroyed (the user's close only asks, see WindowEvent).
  virtual Status close(std::string_view label) = 0;
  // Does nothing for a window that may not be maximized.
  virtual Status toggle_maximize(std::string_view label) = 0;
  // Moves the window with the pointer until the button is let go.
  virtual Status start_dragging(std::string_view label) = 0;
  virtual Result<PhysicalPosition> inner_position(std::string_view label) = 0;
  // With the window manager's frame, where there is one.
  virtual Result<PhysicalPosition> outer_position(std::string_view label) = 0;
  virtual Result<PhysicalSize> outer_size(std::string_view label) = 0;
  virtual Result<std::string> title(std::string_view label) = 0;
  enum class Query {
    AlwaysOnTop, Closable, Decorated, Enabled, Focused, Fullscreen, Maximizable, Maximized,
    Minimizable, Minimized, Resizable,
  };
  virtual Result<bool> query(std::string_view label, Query what) = 0;
  // The monitor that holds the point; none when no monitor does.
  virtual Result<std::optional<Monitor>> monitor_from_point(double x, double y) = 0;
  // "dark" or "light": the desktop's theme.
  virtual std::string theme() const = 0;
};

}  // namespace vellumin
