// The clipboard image as PNG (encoded once, when written) and as a 32-bit BMP
// with alpha (built from the PNG when a program asks for it, which few do:
// the offer holds no copy of the pixels). It stays ours until another
// program takes the clipboard; at exit a running clipboard manager keeps it.
#include <gtk/gtk.h>

#include <cstring>

#include "codec/image_codec.hpp"
#include "platform/linux/services.hpp"

namespace vellumin {
namespace {

struct Offer {
  std::vector<uint8_t> png;
};

enum Target : guint { kPng, kBmp };

void put_le(std::vector<uint8_t>& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(uint8_t(value >> (8 * i)));
}

// BITMAPV4-style header with bit fields, rows bottom to top, BGRA.
std::vector<uint8_t> bmp_of(const RgbaImage& offer) {
  const uint32_t header = 14 + 108;
  const uint32_t data = offer.width * offer.height * 4;
  std::vector<uint8_t> out;
  out.reserve(header + data);
  out.push_back('B');
  out.push_back('M');
  put_le(out, header + data, 4);
  put_le(out, 0, 4);
  put_le(out, header, 4);
  put_le(out, 108, 4);                 // BITMAPV4HEADER
  put_le(out, offer.width, 4);
  put_le(out, offer.height, 4);        // positive: bottom-up rows
  put_le(out, 1, 2);
  put_le(out, 32, 2);
  put_le(out, 3, 4);                   // BI_BITFIELDS
  put_le(out, data, 4);
  put_le(out, 2835, 4);                // 72 dpi
  put_le(out, 2835, 4);
  put_le(out, 0, 4);
  put_le(out, 0, 4);
  put_le(out, 0x00FF0000, 4);          // red, green, blue, alpha masks
  put_le(out, 0x0000FF00, 4);
  put_le(out, 0x000000FF, 4);
  put_le(out, 0xFF000000, 4);
  put_le(out, 0x73524742, 4);          // LCS_sRGB
  out.resize(out.size() + 36 + 12, 0); // endpoints and gamma, unused for sRGB
  for (uint32_t row = offer.height; row-- > 0;) {
    const uint8_t* p = offer.pixels.data() + size_t(row) * offer.width * 4;
    for (uint32_t x = 0; x < offer.width; ++x, p += 4) {
      out.push_back(p[2]);
      out.push_back(p[1]);
      out.push_back(p[0]);
      out.push_back(p[3]);
    }
  }
  return out;
}

void give(GtkClipboard*, GtkSelectionData* selection, guint info, gpointer data) {
  auto* offer = static_cast<Offer*>(data);
  if (info == kPng) {
    gtk_selection_data_set(selection, gdk_atom_intern_static_string("image/png"), 8,
                           offer->png.data(), gint(offer->png.size()));
  } else if (auto image = ImageCodec::load_from_memory(offer->png)) {
    auto bmp = bmp_of(*image);
    gtk_selection_data_set(selection, gdk_atom_intern_static_string("image/bmp"), 8, bmp.data(),
                           gint(bmp.size()));
  }
}

// The offer the clipboard holds now; cleared when another program takes it. Main thread.
Offer* current_offer = nullptr;

void drop(GtkClipboard*, gpointer data) {
  if (current_offer == data) current_offer = nullptr;
  delete static_cast<Offer*>(data);
}

const GtkTargetEntry kTargets[] = {
    {const_cast<gchar*>("image/png"), 0, kPng},
    {const_cast<gchar*>("image/bmp"), 0, kBmp},
};

class GtkClipboardWriter : public ClipboardImageWriter {
 public:
  ~GtkClipboardWriter() override {
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    // Hands our image to a clipboard manager, if one runs, before we are gone.
    if (current_offer) gtk_clipboard_store(clipboard);
  }

  Status write_image(uint32_t width, uint32_t height, std::span<const uint8_t> rgba,
                     std::span<const uint8_t> png) override {
    if (rgba.size() != size_t(width) * height * 4) return fail("the image's size does not match its pixels");
    std::vector<uint8_t> encoded(png.begin(), png.end());
    if (encoded.empty()) {
      auto made = ImageCodec::encode_png(width, height, rgba);
      if (!made) return fail(made.error());
      encoded = std::move(*made);
    }
    auto* offer = new Offer{std::move(encoded)};
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    if (!gtk_clipboard_set_with_data(clipboard, kTargets, G_N_ELEMENTS(kTargets), give, drop, offer)) {
      delete offer;
      return fail("the clipboard cannot be taken");
    }
    current_offer = offer;
    gtk_clipboard_set_can_store(clipboard, kTargets, G_N_ELEMENTS(kTargets));
    return {};
  }
};

}  // namespace

std::unique_ptr<ClipboardImageWriter> make_gtk_clipboard() { return std::make_unique<GtkClipboardWriter>(); }

}  // namespace vellumin
