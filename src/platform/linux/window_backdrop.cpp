#include "platform/linux/x11_headers.hpp"
#include <cairo-xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include "platform/linux/window_backdrop.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/linux/x11_errors.hpp"

namespace vellumin {

namespace {

// RGBA to 32-bit words 0xFFRRGGBB, each channel scaled by (1 - dim) as a
// black layer of alpha `dim` over the picture scales it; 8.8 fixed point.
void darken(const RgbaImage& image, double dim, uint32_t* out) {
  const uint32_t keep = uint32_t(std::lround((1.0 - dim) * 256));
  const size_t count = size_t(image.width) * image.height;
  const uint8_t* in = image.pixels.data();
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i factor = _mm_set1_epi16(int16_t(keep));
  const __m128i half = _mm_set1_epi16(128);
  const __m128i zero = _mm_setzero_si128();
  const __m128i opaque = _mm_set1_epi32(int(0xFF000000u));
  for (; i + 4 <= count; i += 4) {
    __m128i rgba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i * 4));
    __m128i lo = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(rgba, zero), factor), half), 8);
    __m128i hi = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(rgba, zero), factor), half), 8);
    __m128i scaled = _mm_packus_epi16(lo, hi);  // R G B A, darkened
    // R G B A bytes to the word 0xAARRGGBB (bytes B G R A in memory).
    __m128i r = _mm_and_si128(scaled, _mm_set1_epi32(0xFF));
    __m128i g = _mm_and_si128(scaled, _mm_set1_epi32(0xFF00));
    __m128i b = _mm_and_si128(_mm_srli_epi32(scaled, 16), _mm_set1_epi32(0xFF));
    __m128i word = _mm_or_si128(_mm_or_si128(_mm_slli_epi32(r, 16), g), _mm_or_si128(b, opaque));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), word);
  }
#endif
  for (; i < count; ++i) {
    const uint8_t* p = in + i * 4;
    auto scale = [keep](uint8_t v) { return (uint32_t(v) * keep + 128) >> 8; };
    out[i] = 0xFF000000u | scale(p[0]) << 16 | scale(p[1]) << 8 | scale(p[2]);
  }
}

}  // namespace

struct WindowBackdrop::Shared {
  XShmSegmentInfo segment{};
};

WindowBackdrop::WindowBackdrop(GtkWidget* window) : window_(window) {}

WindowBackdrop::~WindowBackdrop() {
  set(nullptr, 0);
  release();
}

void WindowBackdrop::release() {
  GdkWindow* gdk = window_ ? gtk_widget_get_window(window_) : nullptr;
  Display* x = gdk ? GDK_WINDOW_XDISPLAY(gdk) : nullptr;
  if (server_surface_) cairo_surface_destroy(server_surface_);
  server_surface_ = nullptr;
  if (x && pixmap_) XFreePixmap(x, pixmap_);
  pixmap_ = 0;
  if (surface_) cairo_surface_destroy(surface_);
  surface_ = nullptr;
  if (shared_ && x) {
    // The server must be done with the memory before it goes.
    XShmDetach(x, &shared_->segment);
    XSync(x, False);
  }
  if (shared_) shmdt(shared_->segment.shmaddr);
  shared_.reset();
  owned_ = {};
  pixels_ = nullptr;
  width_ = height_ = 0;
}

bool WindowBackdrop::prepare(uint32_t width, uint32_t height) {
  if (pixels_ && width == width_ && height == height_) return true;
  release();
  GdkWindow* gdk = gtk_widget_get_window(window_);
  if (!gdk || !GDK_IS_X11_WINDOW(gdk)) return false;
  Display* x = GDK_WINDOW_XDISPLAY(gdk);
  const size_t bytes = size_t(width) * height * 4;

  // The pixels live in memory the X server shares: the window's background
  // is filled from them in about a millisecond, where sending 8 MB through
  // the socket took 10 to 20.
  if (XShmQueryExtension(x)) {
    int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    void* address = id >= 0 ? shmat(id, nullptr, 0) : reinterpret_cast<void*>(-1);
    bool attached = false;
    auto shared = std::make_unique<Shared>();
    if (address != reinterpret_cast<void*>(-1)) {
      shared->segment.shmid = id;
      shared->segment.shmaddr = static_cast<char*>(address);
      shared->segment.readOnly = True;
      x11::ErrorTrap trap(x);
      attached = XShmAttach(x, &shared->segment) && trap.check() == 0;
    }
    if (id >= 0) shmctl(id, IPC_RMID, nullptr);  // gone with the last detach, even after a crash
    if (attached) {
      pixels_ = reinterpret_cast<uint32_t*>(shared->segment.shmaddr);
      shared_ = std::move(shared);
    } else if (address != reinterpret_cast<void*>(-1)) {
      shmdt(address);
    }
  }
  if (!pixels_) {
    owned_.resize(size_t(width) * height);
    pixels_ = owned_.data();
  }
  width_ = width;
  height_ = height;
  surface_ = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(pixels_), CAIRO_FORMAT_RGB24,
                                                 int(width), int(height), int(width) * 4);
  GdkVisual* visual = gdk_window_get_visual(gdk);
  int depth = gdk_visual_get_depth(visual);
  // 24- and 32-bit windows take these words as they are (alpha opaque).
  if (depth == 24 || depth == 32) {
    pixmap_ = XCreatePixmap(x, GDK_WINDOW_XID(gdk), width, height, unsigned(depth));
    server_surface_ = cairo_xlib_surface_create(x, pixmap_, gdk_x11_visual_get_xvisual(visual), int(width), int(height));
  }
  return true;
}

void WindowBackdrop::set(std::shared_ptr<const RgbaImage> image, double dim) {
  GdkWindow* gdk = window_ ? gtk_widget_get_window(window_) : nullptr;
  const bool valid = image && image->width && image->height &&
                     image->pixels.size() == size_t(image->width) * image->height * 4;
  if (!valid || !gdk || !GDK_IS_X11_WINDOW(gdk) || !prepare(image->width, image->height)) {
    image_ = nullptr;
    // None: nothing is painted for us.
    if (gdk && GDK_IS_X11_WINDOW(gdk)) XSetWindowBackgroundPixmap(GDK_WINDOW_XDISPLAY(gdk), GDK_WINDOW_XID(gdk), 0L);
    return;
  }
  image_ = std::move(image);
  darken(*image_, std::clamp(dim, 0.0, 1.0), pixels_);
  upload();
  apply();
}

void WindowBackdrop::reserve(uint32_t width, uint32_t height) {
  GdkWindow* gdk = window_ ? gtk_widget_get_window(window_) : nullptr;
  if (image_ || !width || !height || !gdk || !GDK_IS_X11_WINDOW(gdk)) return;
  const bool fresh = !pixels_ || width != width_ || height != height_;
  if (!fresh || !prepare(width, height)) return;
  // Every page of the memory, here and in the server's pixmap, written once.
  std::memset(pixels_, 0, size_t(width) * height * 4);
  upload();
}

// The pixels to the server's copy.
void WindowBackdrop::upload() {
  GdkWindow* gdk = gtk_widget_get_window(window_);
  if (surface_) cairo_surface_mark_dirty(surface_);
  if (!pixmap_) return;
  Display* x = GDK_WINDOW_XDISPLAY(gdk);
  GdkVisual* visual = gdk_window_get_visual(gdk);
  const unsigned depth = unsigned(gdk_visual_get_depth(visual));
  GC gc = XCreateGC(x, pixmap_, 0, nullptr);
  if (shared_) {
    XImage* ximage = XShmCreateImage(x, gdk_x11_visual_get_xvisual(visual), depth, ZPixmap,
                                     shared_->segment.shmaddr, &shared_->segment, width_, height_);
    if (ximage) {
      XShmPutImage(x, pixmap_, gc, ximage, 0, 0, 0, 0, width_, height_, False);
      ximage->data = nullptr;
      XDestroyImage(ximage);
    }
  } else {
    XImage* ximage = XCreateImage(x, gdk_x11_visual_get_xvisual(visual), depth, ZPixmap, 0,
                                  reinterpret_cast<char*>(pixels_), width_, height_, 32, int(width_) * 4);
    if (ximage) {
      XPutImage(x, pixmap_, gc, ximage, 0, 0, 0, 0, width_, height_);
      ximage->data = nullptr;
      XDestroyImage(ximage);
    }
  }
  XFreeGC(x, gc);
  if (server_surface_) cairo_surface_mark_dirty(server_surface_);
}

// The toolkit sets a window's background again as it maps it: this comes
// after, and fills the window at once, before any frame has been drawn.
void WindowBackdrop::apply() {
  GdkWindow* gdk = gtk_widget_get_window(window_);
  if (!image_ || !pixmap_ || !gdk || !GDK_IS_X11_WINDOW(gdk)) return;
  Display* x = GDK_WINDOW_XDISPLAY(gdk);
  XSetWindowBackgroundPixmap(x, GDK_WINDOW_XID(gdk), pixmap_);
  XClearWindow(x, GDK_WINDOW_XID(gdk));
  XFlush(x);
}

void WindowBackdrop::paint(cairo_t* cr, int scale) const {
  if (!image_ || !surface_) return;
  cairo_save(cr);
  if (scale > 1) cairo_scale(cr, 1.0 / scale, 1.0 / scale);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  // From the server's own copy where there is one: a copy inside the server,
  // where the picture in our memory would go through it whole again.
  cairo_set_source_surface(cr, server_surface_ ? server_surface_ : surface_, 0, 0);
  cairo_paint(cr);
  cairo_restore(cr);
}

}  // namespace vellumin
