/*
 * Builds the monitor list and the work area from the X server. `read_x11_monitors` tries three
 * sources in turn: RandR monitors, then lit CRTCs, then the root window's size. Each source is
 * used only when the one before it yielded nothing. `monitors_from_crtcs` cuts mirrored primaries
 * down to one, and `mark_first_primary` gives the list a primary when none is set. X errors raised
 * during the queries are caught by `x11::ErrorTrap` instead of reaching the process-wide handler.
 */
#include "platform/linux/x11_monitors.hpp"

#include <algorithm>
#include <utility>

#include "platform/linux/x11_errors.hpp"

namespace vellumin {

namespace {

// Answers false when the extension is absent or its version is below 1.`want_minor`.
bool randr_at_least(Display* display, int want_minor) {
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  // libXrandr keeps the version it was told: only the first call asks the server.
  return XRRQueryExtension(display, &event_base, &error_base) && XRRQueryVersion(display, &major, &minor) &&
         (major > 1 || (major == 1 && minor >= want_minor));
}

// A negative size from the server becomes 0, and a zero-sized monitor is then dropped.
uint32_t extent(int v) { return uint32_t(std::max(0, v)); }

void mark_first_primary(std::vector<X11MonitorRect>& out) {
  // A server with no primary output set (Xvfb, a fresh session) still has a
  // main monitor: the first, as the server lists it.
  if (!out.empty() && std::none_of(out.begin(), out.end(), [](const auto& m) { return m.primary; }))
    out.front().primary = true;
}

std::vector<X11MonitorRect> randr_monitors(Display* display, Window root) {
  std::vector<X11MonitorRect> out;
  // If the request raised an error, the returned list is ignored but still freed.
  x11::ErrorTrap trap(display);
  int count = 0;
  XRRMonitorInfo* monitors = XRRGetMonitors(display, root, True, &count);
  if (!monitors) return out;
  if (!trap.code()) {
    for (int i = 0; i < count; ++i) {
      X11MonitorRect m;
      // Each name gets its own trap, so one unreadable atom fails only that monitor's name. The
      // trap saves the outer code and restores it when it ends.
      x11::ErrorTrap name_trap(display);
      char* name = XGetAtomName(display, monitors[i].name);
      if (name && !name_trap.code()) m.name = std::string(name);
      else m.name = fail("cannot read the monitor's name: " + name_trap.text());
      if (name) XFree(name);
      m.x = monitors[i].x;
      m.y = monitors[i].y;
      m.width = extent(monitors[i].width);
      m.height = extent(monitors[i].height);
      m.primary = monitors[i].primary;
      // If every monitor has zero size, the result is empty and the caller falls back to CRTCs.
      if (m.width && m.height) out.push_back(std::move(m));
    }
  }
  XRRFreeMonitors(monitors);
  return out;
}

std::vector<X11MonitorRect> crtc_monitors(Display* display, Window root) {
  // Errors in these queries land in the trap; a query that fails returns null and is skipped.
  x11::ErrorTrap trap(display);
  XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display, root);
  if (!resources) return {};
  RROutput primary = XRRGetOutputPrimary(display, root);
  std::vector<CrtcRect> crtcs;
  for (int i = 0; i < resources->ncrtc; ++i) {
    XRRCrtcInfo* crtc = XRRGetCrtcInfo(display, resources, resources->crtcs[i]);
    if (!crtc) continue;
    // A CRTC counts as lit only when it has a mode and at least one output.
    if (crtc->mode != None && crtc->noutput > 0) {
      CrtcRect r{"", crtc->x, crtc->y, crtc->width, crtc->height, false};
      // The CRTC is primary if any of its outputs is the primary output.
      for (int k = 0; k < crtc->noutput; ++k) r.primary = r.primary || crtc->outputs[k] == primary;
      if (XRROutputInfo* output = XRRGetOutputInfo(display, resources, crtc->outputs[0])) {
        // A negative name length is clamped to 0, which gives an empty name.
        r.name.assign(output->name, size_t(std::max(0, output->nameLen)));
        XRRFreeOutputInfo(output);
      }
      crtcs.push_back(std::move(r));
    }
    XRRFreeCrtcInfo(crtc);
  }
  XRRFreeScreenResources(resources);
  return monitors_from_crtcs(crtcs);
}

}  // namespace

std::vector<X11MonitorRect> monitors_from_crtcs(const std::vector<CrtcRect>& crtcs) {
  std::vector<X11MonitorRect> out;
  for (const auto& c : crtcs) {
    if (!c.width || !c.height) continue;
    X11MonitorRect m;
    m.name = c.name;
    m.x = c.x;
    m.y = c.y;
    m.width = c.width;
    m.height = c.height;
    m.primary = c.primary;
    out.push_back(std::move(m));
  }
  // At most one primary: a mirrored primary output lights two CRTCs.
  bool seen = false;
  // `exchange` returns the previous value of `seen`, so only the first primary keeps its flag. For
  // example, primaries [A, B mirror, C none] become [true, false, false].
  for (auto& m : out) m.primary = m.primary && !std::exchange(seen, true);
  mark_first_primary(out);
  return out;
}

std::vector<X11MonitorRect> read_x11_monitors(Display* display, Window root) {
  std::vector<X11MonitorRect> out;
  // XRRGetMonitors needs minor version 5; the CRTC path only needs minor version 2.
  if (randr_at_least(display, 5)) out = randr_monitors(display, root);
  if (out.empty() && randr_at_least(display, 2)) out = crtc_monitors(display, root);
  if (out.empty()) {
    // No RandR, or nothing lit: the root window is the one monitor.
    XWindowAttributes attributes{};
    X11MonitorRect m;
    m.name = std::string("default");
    // The fallback monitor sits at 0,0 and is named "default". If the root's attributes cannot be
    // read, the default screen's size is used instead.
    if (XGetWindowAttributes(display, root, &attributes)) {
      m.width = extent(attributes.width);
      m.height = extent(attributes.height);
    } else {
      int screen = DefaultScreen(display);
      m.width = extent(DisplayWidth(display, screen));
      m.height = extent(DisplayHeight(display, screen));
    }
    out.push_back(std::move(m));
  }
  // Also gives the root-window fallback its primary flag.
  mark_first_primary(out);
  return out;
}

std::optional<WorkArea> read_work_area(Display* display, Window root) {
  auto cardinals = [&](const char* name) -> std::vector<long> {
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<long> out;
    x11::ErrorTrap trap(display);
    // Reads up to 4096 32-bit items of type CARDINAL. Xlib hands format-32 items over as longs. A
    // missing property, or one of another type, gives an empty vector.
    if (XGetWindowProperty(display, root, XInternAtom(display, name, False), 0, 4096, False, XA_CARDINAL, &type,
                           &format, &items, &after, &data) == Success &&
        data && format == 32)
      out.assign(reinterpret_cast<long*>(data), reinterpret_cast<long*>(data) + items);
    if (data) XFree(data);
    return out;
  };
  auto areas = cardinals("_NET_WORKAREA");
  if (areas.size() < 4) return std::nullopt;
  auto desktop = cardinals("_NET_CURRENT_DESKTOP");
  // A missing current desktop means desktop 0, and a negative one is clamped to 0.
  size_t index = desktop.empty() ? 0 : size_t(std::max(0L, desktop.front()));
  // For example, two desktops give 8 values; desktop 3 needs 3*4+4 = 16 values, more than 8, so
  // desktop 0's area is used.
  if (index * 4 + 4 > areas.size()) index = 0;
  const long* a = areas.data() + index * 4;
  // A non-positive width or height means no usable work area.
  if (a[2] <= 0 || a[3] <= 0) return std::nullopt;
  return WorkArea{int32_t(a[0]), int32_t(a[1]), uint32_t(a[2]), uint32_t(a[3])};
}

}  // namespace vellumin
