#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/shape.h>
#include <poll.h>
#include "platform/linux/x11_errors.hpp"
#include "platform/linux/x11_monitors.hpp"
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
// Xlib's Status macro would hide ours.
#undef Status

#include "platform/linux/gtk_windows.hpp"
#include "platform/linux/keyboard_hold.hpp"
#include "platform/linux/window_backdrop.hpp"
#include "platform/monitor_geometry.hpp"
#include "platform/page_mark.hpp"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <utility>

namespace vellumin {

struct GtkWindows::Entry {
  GtkWindows* owner;
  WindowDefinition def;
  GtkWindow* window;
  GtkWidget* view;
  bool always_on_top;
  bool ignore_cursor_events = false;
  std::optional<std::vector<PixelRect>> shape;
  std::unique_ptr<WindowBackdrop> backdrop;
  bool page_held = false;
  std::optional<uint16_t> reveal_mark;  // the held page goes on screen once it shows this
  guint hold_timeout = 0;  // ends a hold the page never ends itself
  bool focus_when_mapped = false;
  bool unmanaged = false;
  bool holds_keys = false;  // the window holds the keyboard while focused
  bool wants_keys = false;  // focused since it was last shown
  bool keyboard_held = false;
  guint keyboard_retry = 0;
  int keyboard_tries = 0;
  // Where a hidden unmanaged window goes when shown again: it was moved off
  // the screen before it was unmapped (see park).
  std::optional<std::pair<int, int>> parked_at;
  // Shown off the screen until its held page is revealed (see map_off_screen).
  bool off_screen_until_revealed = false;
  // Where the program last placed it, in logical pixels.
  std::optional<std::pair<int, int>> placed_at;
  // The window that had the keyboard before this unmanaged one took it.
  ::Window focus_before = 0;

  ~Entry() {
    if (hold_timeout) g_source_remove(hold_timeout);
    if (keyboard_retry) g_source_remove(keyboard_retry);
    if (keyboard_held) keyboard_held_by_window() = false;
  }
};

namespace {

int scale_of(GtkWindow* window) { return std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(window))); }

int32_t to_physical(double logical, int scale) {
  double v = std::round(logical * scale);
  return int32_t(std::clamp(v, double(std::numeric_limits<int32_t>::min()), double(std::numeric_limits<int32_t>::max())));
}

// Physical pixels to the window system's logical ones, rounding toward the
// nearest so a scale of 1 is exact.
int to_logical(int64_t physical, int scale) { return int(std::lround(double(physical) / scale)); }

struct Rect {
  int64_t x, y, width, height;
};

GdkDisplay* display() { return gdk_display_get_default(); }

// The toolkit's scale: every monitor of an X screen has the same.
int display_scale(GdkDisplay* d) {
  GdkWindow* root = gdk_screen_get_root_window(gdk_display_get_default_screen(d));
  return root ? std::max(1, gdk_window_get_scale_factor(root)) : 1;
}

struct MonitorList {
  std::vector<Monitor> monitors;
  size_t primary = 0;
};

// The X server's monitors, as the screen copies see them: the toolkit's own
// list leaves out monitors a screen is split into (RandR 1.5 monitors that
// own no output), and gives logical pixels. X coordinates are physical.
Result<MonitorList> all_monitors() {
  GdkDisplay* d = display();
  if (!d) return fail("no display");
  if (!GDK_IS_X11_DISPLAY(d)) return fail("not an X11 display");
  Display* x = GDK_DISPLAY_XDISPLAY(d);
  Window root = DefaultRootWindow(x);
  gdk_x11_display_error_trap_push(d);
  auto rects = read_x11_monitors(x, root);
  auto work = read_work_area(x, root);
  gdk_x11_display_error_trap_pop_ignored(d);
  const int scale = display_scale(d);
  MonitorList out;
  for (size_t i = 0; i < rects.size(); ++i) {
    const auto& r = rects[i];
    Monitor m;
    m.name = r.name ? *r.name : "Monitor " + std::to_string(i + 1);
    m.x = r.x;
    m.y = r.y;
    m.width = r.width;
    m.height = r.height;
    // The work area is the desktop's, cut to each monitor; a monitor it
    // misses, or a window manager that sets none, keeps the whole rectangle.
    m.work_x = m.x, m.work_y = m.y, m.work_width = m.width, m.work_height = m.height;
    if (work) {
      int64_t left = std::max<int64_t>(work->x, m.x), top = std::max<int64_t>(work->y, m.y);
      int64_t right = std::min<int64_t>(int64_t(work->x) + work->width, int64_t(m.x) + m.width);
      int64_t bottom = std::min<int64_t>(int64_t(work->y) + work->height, int64_t(m.y) + m.height);
      if (right > left && bottom > top)
        m.work_x = int32_t(left), m.work_y = int32_t(top), m.work_width = uint32_t(right - left),
        m.work_height = uint32_t(bottom - top);
    }
    m.scale_factor = scale;
    if (r.primary) out.primary = out.monitors.size();
    out.monitors.push_back(std::move(m));
  }
  return out;
}

int64_t overlap(const Rect& a, const Monitor& m) {
  int64_t w = std::min(a.x + a.width, int64_t(m.x) + m.width) - std::max(a.x, int64_t(m.x));
  int64_t h = std::min(a.y + a.height, int64_t(m.y) + m.height) - std::max(a.y, int64_t(m.y));
  return w > 0 && h > 0 ? w * h : 0;
}

// The whole rectangle, frame included, in physical pixels; for a window that
// is not on screen, where it will appear.
Rect outer_rect(GtkWindow* window) {
  int scale = scale_of(window);
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  if (gdk && gtk_widget_get_mapped(GTK_WIDGET(window))) {
    GdkRectangle frame;
    gdk_window_get_frame_extents(gdk, &frame);
    return {to_physical(frame.x, scale), to_physical(frame.y, scale), to_physical(frame.width, scale),
            to_physical(frame.height, scale)};
  }
  int x = 0, y = 0, w = 0, h = 0;
  gtk_window_get_position(window, &x, &y);
  gtk_window_get_size(window, &w, &h);
  return {to_physical(x, scale), to_physical(y, scale), to_physical(w, scale), to_physical(h, scale)};
}

GdkWindowState state_of(GtkWindow* window) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  return gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);
}

GdkPixbuf* pixbuf_of(const Icon& icon) {
  if (icon.width == 0 || icon.height == 0 || icon.rgba.size() != size_t(icon.width) * icon.height * 4) return nullptr;
  GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, int(icon.width),
                                                int(icon.height), int(icon.width * 4));
  g_bytes_unref(bytes);
  return pixbuf;
}

gboolean refuse_close(GtkWidget*, GdkEvent*, gpointer) { return TRUE; }

// Long enough for any page to draw a fresh frame, short enough that a page
// that never says so is not left invisible.
constexpr guint kHoldLimitMs = 2000;
// How long a window being hidden waits for the screen drawn without it.
constexpr std::chrono::milliseconds kParkedRepaintLimit{250};
// A page that names no frame says it has drawn from its own thread; the
// frame it drew reaches the view on another path, a frame or two later
// under load.
constexpr guint kRevealDelayMs = 16;

// The mark in the view's picture of its page, as it would draw it now.
std::optional<uint16_t> shown_mark(GtkWidget* view) {
  cairo_surface_t* corner = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kPageMarkWidth, kPageMarkHeight);
  cairo_t* cr = cairo_create(corner);
  GTK_WIDGET_GET_CLASS(view)->draw(view, cr);
  cairo_destroy(cr);
  cairo_surface_flush(corner);
  std::optional<uint16_t> mark;
  if (cairo_surface_status(corner) == CAIRO_STATUS_SUCCESS)
    mark = read_page_mark(cairo_image_surface_get_data(corner), size_t(cairo_image_surface_get_stride(corner)));
  cairo_surface_destroy(corner);
  return mark;
}

bool covers_view(cairo_t* cr, GtkWidget* view) {
  GdkRectangle clip;
  return gdk_cairo_get_clip_rectangle(cr, &clip) && clip.x <= 0 && clip.y <= 0 &&
         clip.x + clip.width >= gtk_widget_get_allocated_width(view) &&
         clip.y + clip.height >= gtk_widget_get_allocated_height(view);
}

// The X window's own coordinates are physical pixels, at any scale the
// toolkit draws with: the rectangles go as they are, cut to X's 16 bits.
std::vector<XRectangle> x_rectangles(const std::vector<PixelRect>& rects) {
  auto coordinate = [](int64_t v) { return short(std::clamp<int64_t>(v, SHRT_MIN, SHRT_MAX)); };
  std::vector<XRectangle> out;
  for (const auto& r : rects) {
    int64_t x0 = coordinate(r.x), y0 = coordinate(r.y);
    int64_t x1 = coordinate(int64_t(r.x) + r.width), y1 = coordinate(int64_t(r.y) + r.height);
    if (x1 > x0 && y1 > y0)
      out.push_back(XRectangle{short(x0), short(y0), (unsigned short)(x1 - x0), (unsigned short)(y1 - y0)});
  }
  return out;
}

// The drawn shape and the input shape together: click-through empties the
// input shape whatever the drawn one is. Set on the X window directly: GDK
// takes an empty region for "no shape".
void apply_shapes(GtkWidget* widget, bool ignore_cursor_events, const std::optional<std::vector<PixelRect>>& shape) {
  GdkWindow* gdk = gtk_widget_get_window(widget);
  if (!gdk || !GDK_IS_X11_WINDOW(gdk)) return;
  Display* x = GDK_WINDOW_XDISPLAY(gdk);
  ::Window xid = GDK_WINDOW_XID(gdk);
  std::vector<XRectangle> rects;
  if (shape) rects = x_rectangles(*shape);
  if (shape) {
    XShapeCombineRectangles(x, xid, ShapeBounding, 0, 0, rects.data(), int(rects.size()), ShapeSet, Unsorted);
  } else {
    // The whole window rather than no shape: a compositing manager (picom)
    // that saw the window shaped goes on drawing that shape once the shape
    // is removed, but follows a new one. Set again as the window's size
    // changes (on_configure).
    ::Window root = 0;
    int left = 0, top = 0;
    unsigned width = 0, height = 0, border = 0, depth = 0;
    XGetGeometry(x, xid, &root, &left, &top, &width, &height, &border, &depth);
    XRectangle all{0, 0, (unsigned short)std::min(width, unsigned(USHRT_MAX)),
                   (unsigned short)std::min(height, unsigned(USHRT_MAX))};
    XShapeCombineRectangles(x, xid, ShapeBounding, 0, 0, &all, 1, ShapeSet, Unsorted);
  }
  if (ignore_cursor_events) XShapeCombineRectangles(x, xid, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
  else if (shape) XShapeCombineRectangles(x, xid, ShapeInput, 0, 0, rects.data(), int(rects.size()), ShapeSet, Unsorted);
  else XShapeCombineMask(x, xid, ShapeInput, 0, 0, 0L, ShapeSet);
  XFlush(x);
}

// Tells when the screen has been drawn again over an area: a connection of
// its own, so GDK's event queue is left alone, with a damage record of the
// root window, which a compositing manager's painting reaches as the X
// server's own does.
class ScreenRepaints {
 public:
  static ScreenRepaints& instance() {
    static ScreenRepaints repaints;
    return repaints;
  }

  // From now on, repaints count.
  void arm() {
    if (!display_) return;
    XSync(display_, False);
    while (XPending(display_)) {
      XEvent event;
      XNextEvent(display_, &event);
    }
  }

  // Until a repaint after arm() meets `area` (root coordinates), at most `limit`.
  void wait(XRectangle area, std::chrono::milliseconds limit) {
    if (!display_) return;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      while (XPending(display_)) {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type != event_base_ + XDamageNotify) continue;
        const XRectangle& r = reinterpret_cast<XDamageNotifyEvent&>(event).area;
        if (r.x < area.x + area.width && area.x < r.x + r.width && r.y < area.y + area.height &&
            area.y < r.y + r.height)
          return;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return;
      pollfd fd{ConnectionNumber(display_), POLLIN, 0};
      poll(&fd, 1, int(left.count()));
    }
  }

 private:
  ScreenRepaints() {
    Display* display = XOpenDisplay(nullptr);
    int error_base = 0;
    if (display && XDamageQueryExtension(display, &event_base_, &error_base)) {
      XDamageCreate(display, DefaultRootWindow(display), XDamageReportRawRectangles);
      display_ = display;
    } else if (display) {
      XCloseDisplay(display);
    }
  }
  Display* display_ = nullptr;
  int event_base_ = 0;
};

}  // namespace

GtkWindows::GtkWindows(std::set<std::string> unmanaged, std::set<std::string> hold_keys)
    : unmanaged_(std::move(unmanaged)), hold_keys_(std::move(hold_keys)) {}

GtkWindows::~GtkWindows() {
  // The windows may outlive this object at exit; they must not call back.
  for (auto& entry : windows_) g_signal_handlers_disconnect_by_data(entry->window, entry.get());
}

Status GtkWindows::create(const WindowDefinition& def, GtkWidget* view, const std::optional<Icon>& icon) {
  if (gtk_window(def.label)) return fail("a window labelled " + def.label + " already exists");
  if (!view) return fail("no web view for the window " + def.label);

  bool layer = unmanaged_.contains(def.label);
  GtkWidget* widget = gtk_window_new(layer ? GTK_WINDOW_POPUP : GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(widget);
  // No window manager places a window it does not manage by its type, but
  // compositing managers draw their effects by it: a desktop window gets no
  // shadow by default, which would otherwise darken the screen through the
  // holes of a shaped window and reach the screen copies and recordings.
  if (layer) gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_DESKTOP);
  gtk_window_set_title(window, def.title.c_str());
  gtk_window_set_default_size(window, int(std::lround(def.width)), int(std::lround(def.height)));
  gtk_window_set_resizable(window, def.resizable);
  if (def.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  gtk_window_set_decorated(window, def.decorations);
  gtk_window_set_deletable(window, def.closable);
  gtk_window_set_skip_taskbar_hint(window, def.skip_taskbar);
  gtk_window_set_keep_above(window, def.always_on_top);
  gtk_window_set_keep_below(window, def.always_on_bottom);
  gtk_window_set_accept_focus(window, def.focusable);
  // A window that does not take the focus when created does not take it
  // when shown either; the commands that want it focused say so.
  gtk_window_set_focus_on_map(window, def.focus);
  if (def.visible_on_all_workspaces) gtk_window_stick(window);
  if (def.maximized) gtk_window_maximize(window);
  if (def.fullscreen) gtk_window_fullscreen(window);
  if (def.transparent) {
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(widget)))
      gtk_widget_set_visual(widget, rgba);
    gtk_widget_set_app_paintable(widget, TRUE);
  }
  if (icon) {
    if (GdkPixbuf* pixbuf = pixbuf_of(*icon)) {
      gtk_window_set_icon(window, pixbuf);
      g_object_unref(pixbuf);
    }
  }
  if (!def.closable) g_signal_connect(widget, "delete-event", G_CALLBACK(refuse_close), nullptr);

  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show(view);

  auto entry = std::unique_ptr<Entry>(new Entry{this, def, window, view, def.always_on_top});
  entry->unmanaged = layer;
  entry->holds_keys = hold_keys_.contains(def.label);
  g_signal_connect(widget, "destroy", G_CALLBACK(on_destroy), entry.get());
  g_signal_connect(view, "draw", G_CALLBACK(on_view_draw), entry.get());
  g_signal_connect(widget, "map-event", G_CALLBACK(on_map), entry.get());
  g_signal_connect(widget, "configure-event", G_CALLBACK(on_configure), entry.get());
  // A window the user closes stays: the program decides whether it hides, so
  // that it can be shown again with what its page holds.
  if (def.closable) g_signal_connect(widget, "delete-event", G_CALLBACK(on_delete), entry.get());
  g_signal_connect(widget, "unmap", G_CALLBACK(on_unmap), entry.get());
  g_signal_connect(widget, "window-state-event", G_CALLBACK(on_window_state), entry.get());

  windows_.push_back(std::move(entry));

  gtk_widget_realize(widget);
  GdkWindow* gdk = gtk_widget_get_window(widget);
  if (!gdk) return fail("the window system refused the window " + def.label);
  // What the window manager offers in the title bar and its menu.
  int functions = GDK_FUNC_MOVE;
  if (def.resizable) functions |= GDK_FUNC_RESIZE;
  if (def.minimizable) functions |= GDK_FUNC_MINIMIZE;
  if (def.maximizable && def.resizable) functions |= GDK_FUNC_MAXIMIZE;
  if (def.closable) functions |= GDK_FUNC_CLOSE;
  gdk_window_set_functions(gdk, GdkWMFunction(functions));

  if (def.visible) gtk_widget_show(widget);
  return {};
}

// Runs before the web view draws itself: the backdrop goes under the page.
// A held page is not drawn. Once it has named the frame to show, it draws
// its corner into a picture of its own, which tells when that frame is in.
// Not before: a web view that has let its picture go (WebKit does, some
// seconds after it was hidden) makes such a draw wait for the page's next
// frame, and the event loop with it.
int GtkWindows::on_view_draw(GtkWidget* view, void* cr_data, void* data) {
  auto* entry = static_cast<Entry*>(data);
  auto* cr = static_cast<cairo_t*>(cr_data);
  if (entry->backdrop) entry->backdrop->paint(cr, std::max(1, gtk_widget_get_scale_factor(view)));
  if (!entry->page_held) return FALSE;
  if (!entry->reveal_mark) return TRUE;
  auto mark = shown_mark(view);
  if (mark != entry->reveal_mark) return TRUE;
  // This very draw shows it; the rest of the view follows at once if the
  // draw covers only part of it.
  end_hold(*entry, !covers_view(cr, view));
  return FALSE;
}

void GtkWindows::end_hold(Entry& entry, bool redraw) {
  if (entry.hold_timeout) g_source_remove(entry.hold_timeout);
  entry.hold_timeout = 0;
  entry.reveal_mark.reset();
  if (!entry.page_held) return;
  entry.page_held = false;
  if (std::exchange(entry.off_screen_until_revealed, false)) unpark(entry);
  if (redraw) gtk_widget_queue_draw(entry.view);
}

void GtkWindows::on_destroy(GtkWidget*, void* data) {
  auto* entry = static_cast<Entry*>(data);
  GtkWindows* self = entry->owner;
  std::erase_if(self->windows_, [&](const auto& e) { return e.get() == entry; });
  if (self->windows_.empty() && self->all_closed_) self->all_closed_();
}

int GtkWindows::on_delete(GtkWidget* widget, void*, void* data) {
  auto* entry = static_cast<Entry*>(data);
  // A copy: the handler may replace itself.
  if (auto events = entry->owner->events_) events(entry->def.label, WindowEvent::CloseRequested);
  else gtk_widget_hide(widget);
  return TRUE;
}

void GtkWindows::on_unmap(GtkWidget*, void* data) {
  auto* entry = static_cast<Entry*>(data);
  if (auto events = entry->owner->events_) events(entry->def.label, WindowEvent::Hidden);
}

int GtkWindows::on_window_state(GtkWidget*, void* event, void* data) {
  auto* entry = static_cast<Entry*>(data);
  auto* state = static_cast<GdkEventWindowState*>(event);
  const bool minimized = (state->changed_mask & GDK_WINDOW_STATE_ICONIFIED) &&
                         (state->new_window_state & GDK_WINDOW_STATE_ICONIFIED);
  if (auto events = entry->owner->events_; events && minimized) events(entry->def.label, WindowEvent::Hidden);
  return FALSE;
}

Result<GtkWindows::Entry*> GtkWindows::find(std::string_view label) const {
  for (const auto& entry : windows_)
    if (entry->def.label == label) return entry.get();
  return fail("window not found: " + std::string(label));
}

GtkWindow* GtkWindows::gtk_window(std::string_view label) const {
  auto entry = find(label);
  return entry ? (*entry)->window : nullptr;
}

GtkWidget* GtkWindows::view(std::string_view label) const {
  auto entry = find(label);
  return entry ? (*entry)->view : nullptr;
}

std::vector<std::string> GtkWindows::labels() const {
  std::vector<std::string> out;
  for (const auto& entry : windows_) out.push_back(entry->def.label);
  return out;
}

bool GtkWindows::get_by_label(std::string_view label) { return find(label).has_value(); }

// A compositing manager fades out a window as it is unmapped, for a third of
// a second or so, and a screen copy taken meanwhile holds its ghost; it does
// not animate a move. So an unmanaged window leaves the screen at once before
// it is unmapped, and its fade-out, if any, plays where nobody sees it.
void GtkWindows::park(Entry& entry) {
  GtkWidget* widget = GTK_WIDGET(entry.window);
  GdkWindow* gdk = gtk_widget_get_window(widget);
  if (!entry.unmanaged || !gdk || !GDK_IS_X11_WINDOW(gdk) || !gtk_widget_get_mapped(widget)) return;
  if (entry.off_screen_until_revealed) {
    // Never on the screen since it was shown: nothing there to wait for.
    give_back_focus(entry);
    return;
  }
  int x = 0, y = 0;
  gdk_window_get_position(gdk, &x, &y);
  if (!entry.parked_at) entry.parked_at = std::pair{x, y};
  const int scale = std::max(1, gdk_window_get_scale_factor(gdk));
  const int width = gdk_window_get_width(gdk), height = gdk_window_get_height(gdk);
  auto& repaints = ScreenRepaints::instance();
  repaints.arm();
  // Left of and above the root window, whose origin is every screen's: a
  // margin for the largest shadow a compositor may still draw.
  constexpr int kMargin = 128;
  gdk_window_move(gdk, -(width + kMargin), -(height + kMargin));
  XSync(GDK_WINDOW_XDISPLAY(gdk), False);
  // A compositing manager that reads the unmap together with the move fades
  // the window out where it was: it must have drawn the screen without it
  // first. Without one the X server has done so already.
  auto clip = [](int64_t v) { return short(std::clamp<int64_t>(v, SHRT_MIN, SHRT_MAX)); };
  XRectangle was{clip(int64_t(x) * scale), clip(int64_t(y) * scale), (unsigned short)std::clamp(width * scale, 1, USHRT_MAX),
                 (unsigned short)std::clamp(height * scale, 1, USHRT_MAX)};
  repaints.wait(was, kParkedRepaintLimit);
  give_back_focus(entry);
}

// The keyboard goes back to the window that had it, as it would if we had
// never taken it, rather than to nobody: a compositing manager draws an
// unfocused window dimmed (picom's sample configuration does), and a frame
// of a scrolling capture taken meanwhile holds it so.
void GtkWindows::give_back_focus(Entry& entry) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(entry.window));
  ::Window before = std::exchange(entry.focus_before, 0);
  if (!before || !gdk || !GDK_IS_X11_WINDOW(gdk)) return;
  Display* x = GDK_WINDOW_XDISPLAY(gdk);
  ::Window focus = 0;
  int revert = 0;
  XGetInputFocus(x, &focus, &revert);
  if (focus != GDK_WINDOW_XID(gdk)) return;  // someone else has it now
  x11::ErrorTrap trap(x);
  XWindowAttributes attributes;
  if (XGetWindowAttributes(x, before, &attributes) && attributes.map_state == IsViewable)
    XSetInputFocus(x, before, RevertToParent, CurrentTime);
  (void)trap.check();
}

void GtkWindows::unpark(Entry& entry) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(entry.window));
  auto at = std::exchange(entry.parked_at, std::nullopt);
  if (!at || !gdk) return;
  // The toolkit's position too, which it applies again as it maps the window.
  gtk_window_move(entry.window, at->first, at->second);
  gdk_window_move(gdk, at->first, at->second);
}

// A compositing manager draws a window it has just seen mapped by what it
// knows of it then: xcompmgr -c drew the shadow of the whole countdown
// window, shaped to nothing, over the screen for a frame or two. A held page
// with no picture of ours under it shows nothing until it has drawn and
// shaped itself, so such a window is mapped off the screen, where those
// frames are out of sight, and moved into place as its hold ends.
void GtkWindows::map_off_screen(Entry& entry) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(entry.window));
  if (!gdk) return;
  if (!entry.parked_at) {
    int x = 0, y = 0;
    gdk_window_get_position(gdk, &x, &y);
    entry.parked_at = entry.placed_at.value_or(std::pair{x, y});
  }
  int width = 0, height = 0;
  gtk_window_get_size(entry.window, &width, &height);
  constexpr int kMargin = 128;  // room for the largest shadow, as in park
  const int x = -(std::max(width, gdk_window_get_width(gdk)) + kMargin);
  const int y = -(std::max(height, gdk_window_get_height(gdk)) + kMargin);
  // The toolkit's own position, which it applies as it maps the window, and
  // the window's, which it has now.
  gtk_window_move(entry.window, x, y);
  gdk_window_move(gdk, x, y);
  entry.off_screen_until_revealed = true;
}

Status GtkWindows::show(std::string_view label) {
  auto entry = find(label);
  if (!entry) return fail(entry.error());
  Entry& shown = **entry;
  GtkWidget* widget = GTK_WIDGET(shown.window);
  const bool pictured = shown.backdrop && shown.backdrop->image();
  if (shown.unmanaged && shown.page_held && !pictured && !gtk_widget_get_visible(widget)) map_off_screen(shown);
  else if (!shown.off_screen_until_revealed) unpark(shown);
  gtk_widget_show(widget);
  if ((*entry)->backdrop) (*entry)->backdrop->apply();
  return {};
}

Status GtkWindows::hide(std::string_view label) {
  auto entry = find(label);
  if (!entry) return fail(entry.error());
  release_keyboard(**entry);
  (*entry)->wants_keys = false;
  park(**entry);
  gtk_widget_hide(GTK_WIDGET((*entry)->window));
  (*entry)->focus_when_mapped = false;
  if ((*entry)->backdrop && (*entry)->backdrop->image()) {
    (*entry)->backdrop->set(nullptr, 0);
    if (backdrops_) backdrops_->backdrop_changed((*entry)->view, nullptr);
  }
  end_hold(**entry);
  return {};
}

Status GtkWindows::set_focus(std::string_view label) {
  auto entry = find(label);
  if (!entry) return fail(entry.error());
  GtkWidget* widget = GTK_WIDGET((*entry)->window);
  // Focusing is not showing: a hidden window stays hidden.
  if (!gtk_widget_get_visible(widget)) return {};
  present(**entry);
  // A request for a window the window manager has not framed yet can be
  // dropped: it is made again once the window is on screen.
  (*entry)->focus_when_mapped = !gtk_widget_get_mapped(widget);
  (*entry)->wants_keys = true;
  hold_keyboard(**entry);
  return {};
}

void GtkWindows::present(Entry& entry) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(entry.window));
  const bool x11 = gdk && GDK_IS_X11_WINDOW(gdk);
  if (entry.unmanaged) {
    // No window manager gives a window it does not manage the focus, nor
    // judges how fresh the request is: the focus is set at once, without
    // the round trip that asks the server its time (tens of milliseconds
    // while the server paints the window just mapped).
    if (x11 && gtk_widget_get_mapped(GTK_WIDGET(entry.window))) {
      gdk_window_raise(gdk);
      ::Window focus = 0;
      int revert = 0;
      XGetInputFocus(GDK_WINDOW_XDISPLAY(gdk), &focus, &revert);
      if (focus != GDK_WINDOW_XID(gdk) && focus != None && focus != PointerRoot) entry.focus_before = focus;
      XSetInputFocus(GDK_WINDOW_XDISPLAY(gdk), GDK_WINDOW_XID(gdk), RevertToParent, CurrentTime);
    }
  } else {
    // The server's current time, so the window manager sees a fresh request
    // rather than one older than the user's last input.
    guint32 time = x11 ? gdk_x11_get_server_time(gdk) : GDK_CURRENT_TIME;
    gtk_window_present_with_time(entry.window, time);
  }
  // The page's view, not the window, takes the keys.
  gtk_widget_grab_focus(entry.view);
}

int GtkWindows::on_configure(GtkWidget* widget, void*, void* data) {
  auto* entry = static_cast<Entry*>(data);
  if (!entry->shape && gtk_widget_get_realized(widget)) apply_shapes(widget, entry->ignore_cursor_events, std::nullopt);
  return FALSE;
}

int GtkWindows::on_map(GtkWidget* widget, void*, void* data) {
  auto* entry = static_cast<Entry*>(data);
  // A compositing manager may not follow shape changes of an unmapped
  // window, and go on drawing the shape it had when it was last on screen.
  apply_shapes(widget, entry->ignore_cursor_events, entry->shape);
  if (entry->focus_when_mapped) {
    entry->focus_when_mapped = false;
    present(*entry);
  }
  hold_keyboard(*entry);
  return FALSE;
}

// Focus alone is not enough: a window manager may hand the focus back to
// the window it came from (openbox does, with the pointer over a window
// that does not have it), and the keys meant for the overlay would reach a
// window the user cannot see. The grab reports our own windows' keys as
// usual (owner events), every other key to this window. A window manager
// that holds a grab of its own a moment longer is waited for.
void GtkWindows::hold_keyboard(Entry& entry) {
  constexpr int kTries = 150;  // 3 s: a hotkey held down keeps its own grab until let go
  constexpr guint kRetryMs = 20;
  GtkWidget* widget = GTK_WIDGET(entry.window);
  if (!entry.holds_keys || !entry.wants_keys || entry.keyboard_held || entry.ignore_cursor_events ||
      entry.keyboard_retry || !gtk_widget_get_visible(widget))
    return;
  GdkWindow* gdk = gtk_widget_get_window(widget);
  if (gdk && gtk_widget_get_mapped(widget)) {
    GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(gdk));
    if (seat && gdk_seat_grab(seat, gdk, GDK_SEAT_CAPABILITY_KEYBOARD, TRUE, nullptr, nullptr, nullptr, nullptr) ==
                    GDK_GRAB_SUCCESS) {
      entry.keyboard_held = true;
      entry.keyboard_tries = 0;
      keyboard_held_by_window() = true;
      return;
    }
  }
  if (++entry.keyboard_tries > kTries) {
    entry.keyboard_tries = 0;
    return;
  }
  entry.keyboard_retry = g_timeout_add(kRetryMs, [](gpointer data) -> gboolean {
    auto* waiting = static_cast<Entry*>(data);
    waiting->keyboard_retry = 0;
    hold_keyboard(*waiting);
    return G_SOURCE_REMOVE;
  }, &entry);
}

void GtkWindows::release_keyboard(Entry& entry) {
  if (entry.keyboard_retry) g_source_remove(entry.keyboard_retry);
  entry.keyboard_retry = 0;
  entry.keyboard_tries = 0;
  if (!entry.keyboard_held) return;
  entry.keyboard_held = false;
  keyboard_held_by_window() = false;
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(entry.window));
  if (GdkSeat* seat = gdk ? gdk_display_get_default_seat(gdk_window_get_display(gdk)) : nullptr) {
    gdk_seat_ungrab(seat);
    gdk_display_flush(gdk_window_get_display(gdk));
  }
}

Status GtkWindows::unminimize(std::string_view label) {
  auto entry = find(label);
  if (!entry) return fail(entry.error());
  gtk_window_deiconify((*entry)->window);
  return {};
}

Status GtkWindows::set_always_on_top(std::string_view label, bool on_top) {
  auto entry = find(label);
  if (!entry) return fail(entry.error());
  gtk_window_set_keep_above((*entry)->window, on_top);
  (*entry)->always_on_top = on_top;
  return {};
}

Status GtkWindows::set_position(std::string_view label, int32_t x, int32_t y) {
  auto entry = find(label);
  if (!entry) return fail(entry.error());
  int scale = scale_of((*entry)->window);
  const int lx = to_logical(x, scale), ly = to_logical(y, scale);
  (*entry)->placed_at = std::pair{lx, ly};
  // A parked window comes back where it was last placed, and so does one
  // kept off the screen until it is revealed.
  if ((*entry)->parked_at) (*entry)->parked_at = std::pair{lx, ly};
  if ((*entry)->off_screen_until_revealed) return {};
  gtk_window_move((*entry)->window, lx, ly);
  return {};
}

Status GtkWindows::set_size(std::string_view label, uint32_t width, uint32_t height) {
  auto entry = find(label);
  if (!entry) return fail(entry.error());
  if (width == 0 || height == 0) return fail("a window size must be at least 1 x 1");
  // A window larger than the screen shows nothing more, and its page's
  // surface (32767 x 32767 is 4 GiB) took the web process down at each show.
  GdkScreen* screen = gtk_window_get_screen((*entry)->window);
  Display* x = GDK_DISPLAY_XDISPLAY(gdk_screen_get_display(screen));
  const int number = DefaultScreen(x);
  const auto most_width = uint32_t(DisplayWidth(x, number)), most_height = uint32_t(DisplayHeight(x, number));
  if (width > most_width || height > most_height)
    return fail("a window of " + std::to_string(width) + " x " + std::to_string(height) +
                " does not fit the screen of " + std::to_string(most_width) + " x " + std::to_string(most_height));
  int scale = scale_of((*entry)->window);
  int w = std::max(1, to_logical(width, scale)), h = std::max(1, to_logical(height, scale));
  // A window the user cannot resize still takes the size the program sets.
  if (!(*entry)->def.resizable) gtk_window_set_default_size((*entry)->window, w, h);
  gtk_window_resize((*entry)->window, w, h);
  // A hidden window's page learns its size now rather than as the window is
  // shown: what it draws before then is drawn at the size it is seen at.
  if (!gtk_widget_get_visible(GTK_WIDGET((*entry)->window))) {
    GtkRequisition natural;  // GTK asks for a size request before every allocation
    gtk_widget_get_preferred_size((*entry)->view, nullptr, &natural);
    GtkAllocation all{0, 0, w, h};
    gtk_widget_size_allocate((*entry)->view, &all);
  }
  return {};
}

Status GtkWindows::set_ignore_cursor_events(std::string_view label, bool ignore) {
  auto entry = find(label);
  if (!entry) return fail(entry.error());
  // An empty input shape lets every pointer event through to what lies below.
  (*entry)->ignore_cursor_events = ignore;
  apply_shapes(GTK_WIDGET((*entry)->window), ignore, (*entry)->shape);
  // Keys, like the pointer, go to what lies below a click-through window.
  if (ignore) release_keyboard(**entry);
  else hold_keyboard(**entry);
  return {};
}

Status GtkWindows::set_shape(std::string_view label, const std::optional<std::vector<PixelRect>>& shape) {
  auto entry = find(label);
  if (!entry) return fail(entry.error());
  (*entry)->shape = shape;
  apply_shapes(GTK_WIDGET((*entry)->window), (*entry)->ignore_cursor_events, shape);
  return {};
}

Status GtkWindows::set_backdrop(std::string_view label, std::shared_ptr<const RgbaImage> image, double dim) {
  auto entry = find(label);
  if (!entry) return fail(entry.error());
  if (!(*entry)->backdrop) (*entry)->backdrop = std::make_unique<WindowBackdrop>(GTK_WIDGET((*entry)->window));
  (*entry)->backdrop->set(std::move(image), dim);
  if (backdrops_) backdrops_->backdrop_changed((*entry)->view, (*entry)->backdrop->image());
  gtk_widget_queue_draw((*entry)->view);
  return {};
}

Status GtkWindows::prepare_backdrop(std::string_view label, uint32_t width, uint32_t height) {
  auto entry = find(label);
  if (!entry) return fail(entry.error());
  if (!(*entry)->backdrop) (*entry)->backdrop = std::make_unique<WindowBackdrop>(GTK_WIDGET((*entry)->window));
  (*entry)->backdrop->reserve(width, height);
  if (backdrops_) backdrops_->backdrop_expected((*entry)->view, width, height);
  return {};
}

std::shared_ptr<const RgbaImage> GtkWindows::backdrop(std::string_view label) {
  auto entry = find(label);
  if (!entry || !(*entry)->backdrop) return nullptr;
  return (*entry)->backdrop->image();
}

Status GtkWindows::hold_page(std::string_view label) {
  auto entry = find(label);
  if (!entry) return fail(entry.error());
  (*entry)->page_held = true;
  (*entry)->reveal_mark.reset();
  end_hold_after(**entry, kHoldLimitMs);
  gtk_widget_queue_draw((*entry)->view);
  return {};
}

Status GtkWindows::reveal_page(std::string_view label, std::optional<uint16_t> mark) {
  auto entry = find(label);
  if (!entry) return fail(entry.error());
  Entry& held = **entry;
  if (!held.page_held) return {};
  if (!mark) {
    end_hold_after(held, kRevealDelayMs);
    return {};
  }
  // The named frame is usually still on its way: the draw it causes ends the
  // hold, or the hold's own limit does.
  held.reveal_mark = mark;
  if (shown_mark(held.view) == held.reveal_mark) end_hold(held);
  return {};
}

void GtkWindows::end_hold_after(Entry& entry, unsigned ms) {
  if (entry.hold_timeout) g_source_remove(entry.hold_timeout);
  entry.hold_timeout = g_timeout_add(ms, [](gpointer data) -> gboolean {
    auto* held = static_cast<Entry*>(data);
    held->hold_timeout = 0;
    end_hold(*held);
    return G_SOURCE_REMOVE;
  }, &entry);
}

Result<bool> GtkWindows::is_visible(std::string_view label) {
  auto entry = find(label);
  if (!entry) return fail(entry.error());
  return bool(gtk_widget_get_visible(GTK_WIDGET((*entry)->window)));
}

Result<PhysicalSize> GtkWindows::inner_size(std::string_view label) {
  auto entry = find(label);
  if (!entry) return fail(entry.error());
  int w = 0, h = 0;
  gtk_window_get_size((*entry)->window, &w, &h);
  int scale = scale_of((*entry)->window);
  return PhysicalSize{uint32_t(std::max(0, to_physical(w, scale))), uint32_t(std::max(0, to_physical(h, scale)))};
}

Result<double> GtkWindows::scale_factor(std::string_view label) {
  auto entry = find(label);
  if (!entry) return fail(entry.error());
  return double(scale_of((*entry)->window));
}

Result<std::optional<Monitor>> GtkWindows::current_monitor(std::string_view label) {
  auto entry = find(label);
  if (!entry) return fail(entry.error());
  auto monitors = all_monitors();
  if (!monitors) return fail(monitors.error());
  Rect rect = outer_rect((*entry)->window);
  std::optional<Monitor> best;
  int64_t best_area = 0;
  for (const auto& m : monitors->monitors) {
    int64_t area = overlap(rect, m);
    if (area > best_area) {
      best_area = area;
      best = m;
    }
  }
  return best;
}

Result<std::optional<Monitor>> GtkWindows::primary_monitor() {
  auto monitors = all_monitors();
  if (!monitors) return fail(monitors.error());
  if (monitors->monitors.empty()) return std::optional<Monitor>{};
  return std::optional<Monitor>(monitors->monitors[monitors->primary]);
}

Result<std::vector<Monitor>> GtkWindows::available_monitors() {
  auto monitors = all_monitors();
  if (!monitors) return fail(monitors.error());
  return std::move(monitors->monitors);
}

Result<PointerPosition> GtkWindows::cursor_position() {
  GdkDisplay* d = display();
  if (!d) return fail("no display");
  GdkSeat* seat = gdk_display_get_default_seat(d);
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return fail("no pointer device");
  GdkScreen* screen = nullptr;
  double x = 0, y = 0;
  gdk_device_get_position_double(pointer, &screen, &x, &y);
  GdkWindow* root = screen ? gdk_screen_get_root_window(screen) : nullptr;
  int scale = root ? std::max(1, gdk_window_get_scale_factor(root)) : 1;
  return PointerPosition{std::round(x * scale), std::round(y * scale)};
}

Status GtkWindows::close(std::string_view label) {
  auto entry = find(label);
  if (!entry) return fail(entry.error());
  // Not through the delete event, which now only asks the program.
  gtk_widget_destroy(GTK_WIDGET((*entry)->window));
  return {};
}

Status GtkWindows::toggle_maximize(std::string_view label) {
  auto entry = find(label);
  if (!entry) return fail(entry.error());
  const auto& def = (*entry)->def;
  if (!def.resizable || !def.maximizable) return {};
  if (gtk_window_is_maximized((*entry)->window)) gtk_window_unmaximize((*entry)->window);
  else gtk_window_maximize((*entry)->window);
  return {};
}

Status GtkWindows::start_dragging(std::string_view label) {
  auto entry = find(label);
  if (!entry) return fail(entry.error());
  auto pointer = cursor_position();
  if (!pointer) return fail(pointer.error());
  int scale = scale_of((*entry)->window);
  gtk_window_begin_move_drag((*entry)->window, 1, to_logical(int64_t(pointer->x), scale),
                             to_logical(int64_t(pointer->y), scale), GDK_CURRENT_TIME);
  return {};
}

Result<PhysicalPosition> GtkWindows::inner_position(std::string_view label) {
  auto entry = find(label);
  if (!entry) return fail(entry.error());
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET((*entry)->window));
  int scale = scale_of((*entry)->window);
  int x = 0, y = 0;
  if (gdk && gtk_widget_get_mapped(GTK_WIDGET((*entry)->window))) gdk_window_get_origin(gdk, &x, &y);
  else gtk_window_get_position((*entry)->window, &x, &y);
  return PhysicalPosition{to_physical(x, scale), to_physical(y, scale)};
}

Result<PhysicalPosition> GtkWindows::outer_position(std::string_view label) {
  auto entry = find(label);
  if (!entry) return fail(entry.error());
  Rect rect = outer_rect((*entry)->window);
  return PhysicalPosition{int32_t(rect.x), int32_t(rect.y)};
}

Result<PhysicalSize> GtkWindows::outer_size(std::string_view label) {
  auto entry = find(label);
  if (!entry) return fail(entry.error());
  Rect rect = outer_rect((*entry)->window);
  return PhysicalSize{uint32_t(std::max<int64_t>(0, rect.width)), uint32_t(std::max<int64_t>(0, rect.height))};
}

Result<std::string> GtkWindows::title(std::string_view label) {
  auto entry = find(label);
  if (!entry) return fail(entry.error());
  const char* text = gtk_window_get_title((*entry)->window);
  return std::string(text ? text : "");
}

Result<bool> GtkWindows::query(std::string_view label, Query what) {
  auto entry = find(label);
  if (!entry) return fail(entry.error());
  GtkWindow* window = (*entry)->window;
  const auto& def = (*entry)->def;
  switch (what) {
    case Query::AlwaysOnTop: return (*entry)->always_on_top;
    case Query::Closable: return bool(gtk_window_get_deletable(window));
    case Query::Decorated: return bool(gtk_window_get_decorated(window));
    case Query::Enabled: return bool(gtk_widget_get_sensitive(GTK_WIDGET(window)));
    case Query::Focused: return bool(gtk_window_is_active(window));
    case Query::Fullscreen: return (state_of(window) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    case Query::Maximizable: return def.maximizable;
    case Query::Maximized: return bool(gtk_window_is_maximized(window));
    case Query::Minimizable: return def.minimizable;
    case Query::Minimized: return (state_of(window) & GDK_WINDOW_STATE_ICONIFIED) != 0;
    case Query::Resizable: return bool(gtk_window_get_resizable(window));
  }
  return false;
}

Result<std::optional<Monitor>> GtkWindows::monitor_from_point(double x, double y) {
  auto monitors = all_monitors();
  if (!monitors) return fail(monitors.error());
  // The pixel the point lies in.
  if (!std::isfinite(x) || !std::isfinite(y)) return std::optional<Monitor>{};
  for (const auto& m : monitors->monitors)
    if (monitor_holds(m, int64_t(std::clamp(std::floor(x), -9e18, 9e18)), int64_t(std::clamp(std::floor(y), -9e18, 9e18))))
      return std::optional<Monitor>(m);
  return std::optional<Monitor>{};
}

std::string GtkWindows::theme() const {
  if (const char* forced = std::getenv("GTK_THEME"); forced && std::string_view(forced).ends_with(":dark"))
    return "dark";
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return "light";
  gboolean prefer_dark = FALSE;
  gchar* name = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &name, nullptr);
  bool dark = prefer_dark || (name && std::string_view(name).ends_with("-dark"));
  g_free(name);
  return dark ? "dark" : "light";
}

}  // namespace vellumin
