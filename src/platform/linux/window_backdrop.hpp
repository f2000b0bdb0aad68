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
  WindowBackdrop(GtkWidget* window, std::shared_ptr<const RgbaImage> image, double dim);
  ~WindowBackdrop();
  WindowBackdrop(const WindowBackdrop&) = delete;
  WindowBackdrop& operator=(const WindowBackdrop&) = delete;

  const std::shared_ptr<const RgbaImage>& image() const { return image_; }
  // Paints the picture over everything in `cr`, whose units are the
  // window's logical pixels at `scale` physical pixels each.
  void paint(cairo_t* cr, int scale) const;
  // Makes the picture the X window's background again; after each show.
  void apply();

 private:
  struct Shared;  // the memory shared with the X server

  GtkWidget* window_;
  std::shared_ptr<const RgbaImage> image_;
  std::unique_ptr<Shared> shared_;
  std::vector<uint32_t> owned_;        // the pixels, where memory cannot be shared
  uint32_t* pixels_ = nullptr;         // the darkened picture, 0xFFRRGGBB words
  cairo_surface_t* surface_ = nullptr;  // over pixels_
  unsigned long pixmap_ = 0;           // the window's background, on the server
};

}  // namespace vellumin
