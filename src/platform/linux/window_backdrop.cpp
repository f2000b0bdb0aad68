#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <cairo-xlib.h>
// Xlib's Status macro would hide ours.
#undef Status

#include "platform/linux/window_backdrop.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace vellumin {

namespace {

// RGBA to cairo's 24-bit pixels (0x00RRGGBB words), each channel scaled by
// (1 - dim) as a black layer of alpha `dim` over the picture would scale it.
cairo_surface_t* darkened_surface(const RgbaImage& image, double dim) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, int(image.width), int(image.height));
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) return surface;
  std::array<uint32_t, 256> level{};
  for (int v = 0; v < 256; ++v) level[v] = uint32_t(std::lround(v * (1.0 - dim)));
  cairo_surface_flush(surface);
  unsigned char* data = cairo_image_surface_get_data(surface);
  int stride = cairo_image_surface_get_stride(surface);
  for (uint32_t y = 0; y < image.height; ++y) {
    const uint8_t* in = image.pixels.data() + size_t(y) * image.width * 4;
    auto* out = reinterpret_cast<uint32_t*>(data + size_t(y) * stride);
    for (uint32_t x = 0; x < image.width; ++x, in += 4)
      out[x] = 0xFF000000u | level[in[0]] << 16 | level[in[1]] << 8 | level[in[2]];
  }
  cairo_surface_mark_dirty(surface);
  return surface;
}

// The X server paints a window's background itself when the window is
// mapped: the picture is on screen before the toolkit has drawn a frame.
void set_x_background(GtkWidget* window, cairo_surface_t* surface, uint32_t width, uint32_t height) {
  GdkWindow* gdk = gtk_widget_get_window(window);
  if (!gdk || !GDK_IS_X11_WINDOW(gdk)) return;
  Display* x = GDK_WINDOW_XDISPLAY(gdk);
  ::Window xid = GDK_WINDOW_XID(gdk);
  if (!surface) {
    XSetWindowBackgroundPixmap(x, xid, 0L);  // None: nothing is painted for us
    XFlush(x);
    return;
  }
  GdkVisual* gdk_visual = gdk_window_get_visual(gdk);
  Visual* visual = gdk_x11_visual_get_xvisual(gdk_visual);
  int depth = gdk_visual_get_depth(gdk_visual);
  Pixmap pixmap = XCreatePixmap(x, xid, width, height, unsigned(depth));
  cairo_surface_t* target = cairo_xlib_surface_create(x, pixmap, visual, int(width), int(height));
  cairo_t* cr = cairo_create(target);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_surface(cr, surface, 0, 0);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_flush(target);
  cairo_surface_destroy(target);
  XSetWindowBackgroundPixmap(x, xid, pixmap);
  XFreePixmap(x, pixmap);  // the window keeps it while it is its background
  XFlush(x);
}

}  // namespace

WindowBackdrop::WindowBackdrop(GtkWidget* window, std::shared_ptr<const RgbaImage> image, double dim)
    : window_(window), image_(std::move(image)) {
  if (!image_ || image_->width == 0 || image_->height == 0 ||
      image_->pixels.size() != size_t(image_->width) * image_->height * 4)
    return;
  surface_ = darkened_surface(*image_, std::clamp(dim, 0.0, 1.0));
  if (cairo_surface_status(surface_) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface_);
    surface_ = nullptr;
    return;
  }
  set_x_background(window_, surface_, image_->width, image_->height);
}

WindowBackdrop::~WindowBackdrop() {
  if (!surface_) return;
  set_x_background(window_, nullptr, 0, 0);
  cairo_surface_destroy(surface_);
}

void WindowBackdrop::paint(cairo_t* cr, int scale) const {
  if (!surface_) return;
  cairo_save(cr);
  if (scale > 1) cairo_scale(cr, 1.0 / scale, 1.0 / scale);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_surface(cr, surface_, 0, 0);
  cairo_paint(cr);
  cairo_restore(cr);
}

}  // namespace vellumin
