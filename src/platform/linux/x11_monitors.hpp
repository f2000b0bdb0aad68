#pragma once
// The desktop's monitors as the X server has them: the one list that window
// placement, screen copies, the pointer's monitor and the monitor list all
// read, in physical pixels of the root window.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/x11_headers.hpp"
#include "platform/result.hpp"

namespace vellumin {

struct X11MonitorRect {
  Result<std::string> name = fail("unknown");
  int32_t x = 0, y = 0;
  uint32_t width = 0, height = 0;
  bool primary = false;
};

// RandR 1.5 monitors (those a user splits a screen into with --setmonitor
// included), else the lit CRTCs of older servers, else the root window as
// one monitor. Never empty; exactly the first monitor marked primary when
// the server names none. Errors are trapped: a monitor whose name cannot be
// read has a failed name.
std::vector<X11MonitorRect> read_x11_monitors(Display* display, Window root);

// The lit CRTCs as monitors, in the server's order; `primary` is the index of
// the one showing the primary output, if any. Mirrors give the same
// rectangle more than once; each is kept, the first one wins a choice.
struct CrtcRect {
  std::string name;  // its first output's
  int32_t x = 0, y = 0;
  uint32_t width = 0, height = 0;
  bool primary = false;
};
std::vector<X11MonitorRect> monitors_from_crtcs(const std::vector<CrtcRect>& crtcs);

// The window manager's work area for the current desktop (_NET_WORKAREA),
// where it sets one.
struct WorkArea {
  int32_t x = 0, y = 0;
  uint32_t width = 0, height = 0;
};
std::optional<WorkArea> read_work_area(Display* display, Window root);

}  // namespace vellumin
