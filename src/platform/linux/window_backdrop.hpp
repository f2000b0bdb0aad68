#pragma once
// A picture drawn by the program itself behind a window's web view: the
// overlay's frozen screen, on screen from the moment the window is mapped.
// Event-loop thread only.
#include <memory>
#include <vector>

#include "platform/types.hpp"

typedef struct _GtkWidget GtkWidget;
typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;

namespace vellumin {

class WindowBackdrop {
 public:
  // `window`: the realized toplevel whose X window gets the picture as its
  // background, so the X server paints it at map time, before GTK draws.
  explicit WindowBackdrop(GtkWidget* window);
  ~WindowBackdrop();
  WindowBackdrop(const WindowBackdrop&) = delete;
  WindowBackdrop& operator=(const WindowBackdrop&) = delete;

  // Shows `image`, darkened by `dim`, or nothing when it is null. The memory
  // shared with the X server and the server's pixmap are kept for the next
  // picture of the same size: fresh ones cost tens of milliseconds of page
  // faults per capture, in the program and in the server, on the path from
  // the key press to the frozen screen.
  void set(std::shared_ptr<const RgbaImage> image, double dim);
  // Makes the buffers for a picture of this size ready, their memory
  // touched, so that the first picture costs what later ones do; while no
  // picture is shown.
  void reserve(uint32_t width, uint32_t height);
  const std::shared_ptr<const RgbaImage>& image() const { return image_; }
  // Paints the picture over everything in `cr`, whose units are the
  // window's logical pixels at `scale` physical pixels each.
  void paint(cairo_t* cr, int scale) const;
  // Makes the picture the X window's background again; after each show.
  void apply();

 private:
  struct Shared;  // the memory shared with the X server

  bool prepare(uint32_t width, uint32_t height);  // the buffers for a picture of this size
  void upload();
  void release();

  GtkWidget* window_;
  std::shared_ptr<const RgbaImage> image_;
  uint32_t width_ = 0, height_ = 0;  // of the buffers below
  std::unique_ptr<Shared> shared_;
  std::vector<uint32_t> owned_;        // the pixels, where memory cannot be shared
  uint32_t* pixels_ = nullptr;         // the darkened picture, 0xFFRRGGBB words
  cairo_surface_t* surface_ = nullptr;  // over pixels_
  unsigned long pixmap_ = 0;           // the picture on the server
  cairo_surface_t* server_surface_ = nullptr;  // over pixmap_
};

}  // namespace vellumin
