#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/result.hpp"
#include "platform/types.hpp"

namespace vellumin {

// The program's four windows, addressed by label ("main", "overlay",
// "settings", "recorder"). Every method runs on the event-loop thread and is
// carried out before it returns. An operation on a label with no window (never
// created, or destroyed) fails with a display text. A window the user closes
// is not destroyed: the program is told and decides what becomes of it.
// Positions and sizes are physical pixels of the virtual desktop.
enum class WindowEvent {
  // The title bar's close button, Alt+F4 or the desktop asks the window to close.
  CloseRequested,
  // The window went off the screen: hidden, by the program or a page, or minimized.
  Hidden,
};
using WindowEventHandler = std::function<void(std::string_view label, WindowEvent event)>;

class WindowManager {
 public:
  virtual ~WindowManager() = default;

  // Replaces the handler of the windows' events, called on the event-loop
  // thread. Without one, a close the user asks for hides the window.
  virtual void on_window_event(WindowEventHandler handler) = 0;

  // Whether a window of this label exists; hidden windows exist.
  virtual bool get_by_label(std::string_view label) = 0;

  virtual Status show(std::string_view label) = 0;
  virtual Status hide(std::string_view label) = 0;
  virtual Status set_focus(std::string_view label) = 0;
  virtual Status unminimize(std::string_view label) = 0;
  virtual Status set_always_on_top(std::string_view label, bool on_top) = 0;
  virtual Status set_position(std::string_view label, int32_t x, int32_t y) = 0;
  virtual Status set_size(std::string_view label, uint32_t width, uint32_t height) = 0;
  // Click-through: the window lets pointer events reach what lies below.
  virtual Status set_ignore_cursor_events(std::string_view label, bool ignore) = 0;
  // The window exists only inside these rectangles, for drawing and for the
  // pointer alike: elsewhere the screen shows, and the pointer reaches, what
  // lies below, with or without a compositing manager. An empty list leaves
  // nothing of the window on screen while it stays shown; none gives the whole
  // window back. Click-through, while on, still lets every pointer event pass.
  virtual Status set_shape(std::string_view label, const std::optional<std::vector<PixelRect>>& shape) = 0;

  // A picture the window shows behind its page, drawn by the platform itself
  // from the moment the window is mapped, before the page has drawn anything:
  // `image` from the window's top-left corner, in physical pixels, darkened
  // by `dim` (0 leaves it as it is, 1 makes it black). Hiding the window drops
  // it; a null image drops it at once.
  virtual Status set_backdrop(std::string_view label, std::shared_ptr<const RgbaImage> image, double dim) = 0;
  // Backdrops of this size are to come: what showing one takes is made ready
  // now, so that the first costs what later ones do.
  virtual Status prepare_backdrop(std::string_view label, uint32_t width, uint32_t height) = 0;
  // The image of set_backdrop while the window still has it, else null.
  virtual std::shared_ptr<const RgbaImage> backdrop(std::string_view label) = 0;
  // Keeps the page's own picture off screen, its backdrop (or nothing) shown
  // in its place, until reveal_page, hide, or two seconds: a page shown again
  // shows for a frame or more what it drew before it was hidden.
  virtual Status hold_page(std::string_view label) = 0;
  // Ends the hold. With a `mark`, once the window's picture of its page shows
  // that page mark (see page_mark.hpp): the page stamps it into the frame it
  // has just drawn, which reaches the window later, on a path of its own.
  // Without one, a moment after the call.
  virtual Status reveal_page(std::string_view label, std::optional<uint16_t> mark) = 0;

  virtual Result<bool> is_visible(std::string_view label) = 0;
  virtual Result<PhysicalSize> inner_size(std::string_view label) = 0;
  virtual Result<double> scale_factor(std::string_view label) = 0;
  // The monitor that holds most of the window; none when it lies off every monitor.
  virtual Result<std::optional<Monitor>> current_monitor(std::string_view label) = 0;

  virtual Result<std::optional<Monitor>> primary_monitor() = 0;
  // In the system's order.
  virtual Result<std::vector<Monitor>> available_monitors() = 0;
  virtual Result<PointerPosition> cursor_position() = 0;
};

}  // namespace vellumin
