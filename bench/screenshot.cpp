/*
 * Draws a deterministic desktop-like RGBA image and keeps it, and its PNG, per size for the
 * benchmarks. make_screenshot seeds one Lcg and builds a Font from it. It then paints onto an
 * opaque white Canvas in a fixed order: title bar with tabs, gradient toolbar with buttons,
 * sidebar list, heading and text column, a noisy photo region with captions, then scroll bar and
 * status bar. Every random draw comes from that one generator, so the order of calls fixes the
 * image, and changing any draw changes everything drawn after it. Layout values are given for 1080
 * rows and scaled by height / 1080.
 */
#include "screenshot.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

#include "codec/image_codec.hpp"

namespace vellumin::bench {
namespace {

struct Rgb {
  uint8_t r, g, b;
};

// A fixed generator, so every run and every machine draws the same image.
struct Lcg {
  // The whole generator state; each next() advances it once and returns its top 31 bits, so
  // results lie in 0 .. 2^31 - 1.
  uint64_t state;
  uint32_t next() {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<uint32_t>(state >> 33);
  }
  // Both ends are inclusive and hi must not be below lo: range(2, 4) takes next() % 3 and yields
  // 2, 3 or 4.
  int range(int lo, int hi) { return lo + static_cast<int>(next() % static_cast<uint32_t>(hi - lo + 1)); }
};

struct Canvas {
  int w, h;
  std::vector<uint8_t> px;

  // Every byte starts at 255, so any pixel left unpainted is opaque white.
  Canvas(int width, int height) : w(width), h(height), px(size_t(width) * height * 4, 255) {}

  // Fills the half-open rectangle [x0, x1) x [y0, y1), clamped to the canvas; parts off the canvas
  // are dropped, and an empty or inverted rectangle draws nothing.
  void fill(int x0, int y0, int x1, int y1, Rgb c) {
    x0 = std::clamp(x0, 0, w), x1 = std::clamp(x1, 0, w);
    y0 = std::clamp(y0, 0, h), y1 = std::clamp(y1, 0, h);
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) set(x, y, c);
  }
  // A one-pixel outline on the inside of the same half-open rectangle, so the right and bottom
  // lines fall at x1 - 1 and y1 - 1.
  void frame(int x0, int y0, int x1, int y1, Rgb c) {
    fill(x0, y0, x1, y0 + 1, c);
    fill(x0, y1 - 1, x1, y1, c);
    fill(x0, y0, x0 + 1, y1, c);
    fill(x1 - 1, y0, x1, y1, c);
  }
  // No bounds check here: fill clamps first, and the photo loop keeps its own limits inside the
  // canvas.
  void set(int x, int y, Rgb c) {
    uint8_t* p = &px[(size_t(y) * w + x) * 4];
    p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = 255;
  }
  // Coverage 0..255 of colour c over what is there: anti-aliased edges.
  void blend(int x, int y, Rgb c, int coverage) {
    if (x < 0 || y < 0 || x >= w || y >= h || coverage <= 0) return;
    uint8_t* p = &px[(size_t(y) * w + x) * 4];
    // Integer mix that leaves alpha untouched, e.g. coverage 128 of black over white gives (255 *
    // 127 + 0) / 255 = 127.
    p[0] = static_cast<uint8_t>((p[0] * (255 - coverage) + c.r * coverage) / 255);
    p[1] = static_cast<uint8_t>((p[1] * (255 - coverage) + c.g * coverage) / 255);
    p[2] = static_cast<uint8_t>((p[2] * (255 - coverage) + c.b * coverage) / 255);
  }
};

// A small font of glyph-like shapes: each glyph a few strokes, rendered once
// as coverage so that repeated letters repeat exactly, as real text does.
struct Font {
  int cell_w, cell_h;
  std::vector<std::vector<uint8_t>> glyphs;

  Font(double scale, Lcg& rng) {
    // Cells scale from 7 x 11 at 1080 rows and never shrink below 4 x 6; at 2160 rows the scale is
    // 2 and cells are 14 x 22.
    cell_w = std::max(4, int(std::lround(7 * scale)));
    cell_h = std::max(6, int(std::lround(11 * scale)));
    const double half = 0.6 * scale;  // stroke half-width
    // 48 glyphs, each made of two to four strokes drawn from the twelve candidate segments
    // (duplicates possible).
    for (int g = 0; g < 48; ++g) {
      struct Seg {
        double x0, y0, x1, y1;
      };
      std::vector<Seg> strokes;
      // Glyphs with g % 5 == 0 start their strokes at the top of the cell, and the rest a quarter
      // of the way down, so one glyph in five is taller.
      const double l = 1, r = cell_w - 2, t = 1 + (g % 5 == 0 ? 0 : cell_h * 0.25), b = cell_h - 2;
      const double m = (l + r) / 2, mid = (t + b) / 2;
      const Seg options[] = {{l, t, l, b}, {r, t, r, b},   {m, t, m, b},   {l, t, r, t},
                             {l, mid, r, mid}, {l, b, r, b}, {l, b, r, t},   {l, t, r, b},
                             {l, t, m, b},     {m, b, r, t}, {l, mid, m, t}, {m, t, r, mid}};
      int count = rng.range(2, 4);
      for (int k = 0; k < count; ++k) strokes.push_back(options[rng.next() % std::size(options)]);
      std::vector<uint8_t> cov(size_t(cell_w) * cell_h);
      for (int y = 0; y < cell_h; ++y)
        for (int x = 0; x < cell_w; ++x) {
          double best = 1e9;
          for (const auto& s : strokes) {
            double dx = s.x1 - s.x0, dy = s.y1 - s.y0;
            double len2 = dx * dx + dy * dy;
            // u projects the pixel onto the segment and is clamped to its ends, so best becomes
            // the distance to the nearest point of any stroke.
            double u = len2 > 0 ? std::clamp(((x - s.x0) * dx + (y - s.y0) * dy) / len2, 0.0, 1.0) : 0;
            best = std::min(best, std::hypot(x - (s.x0 + u * dx), y - (s.y0 + u * dy)));
          }
          // Coverage is full within half - 0.5 of a stroke and zero beyond half + 0.5; at scale 1
          // (half 0.6) distance 0 gives 255 and distance 1 gives 26.
          double c = std::clamp(half + 0.5 - best, 0.0, 1.0);
          cov[size_t(y) * cell_w + x] = static_cast<uint8_t>(std::lround(c * 255));
        }
      glyphs.push_back(std::move(cov));
    }
  }

  void draw(Canvas& canvas, int glyph, int x0, int y0, Rgb colour) const {
    // The index is reduced modulo the glyph count, so any non-negative glyph number is accepted.
    const auto& cov = glyphs[size_t(glyph) % glyphs.size()];
    for (int y = 0; y < cell_h; ++y)
      for (int x = 0; x < cell_w; ++x) canvas.blend(x0 + x, y0 + y, colour, cov[size_t(y) * cell_w + x]);
  }

  // Ragged lines of words; letters drawn from a skewed distribution, like text.
  void paragraph(Canvas& canvas, Lcg& rng, int x0, int y0, int x1, int y1, int line_h, Rgb colour) const {
    // A line is drawn only if a whole cell fits above y1, so a box shorter than one cell stays
    // empty.
    for (int y = y0; y + cell_h <= y1; y += line_h) {
      // About one line in nine is left blank, and it still consumes a random draw.
      if (rng.next() % 9 == 0) continue;  // paragraph break
      // Each line stops short of x1 by a random amount, up to a third of the width, which gives a
      // ragged right edge; max(1, ...) keeps the modulus non-zero for narrow boxes.
      int end = x1 - int(rng.next() % uint32_t(std::max(1, (x1 - x0) / 3)));
      int x = x0;
      while (x + cell_w <= end) {
        int letters = rng.range(1, 9);
        for (int k = 0; k < letters && x + cell_w <= end; ++k, x += cell_w) {
          int glyph = int(rng.next() % 48);
          // Two draws in three are folded into the first 16 glyphs, so a few exact shapes recur
          // often across the image.
          if (rng.next() % 3) glyph %= 16;  // the common letters
          draw(canvas, glyph, x, y, colour);
        }
        // Leaves a word gap of two thirds of a cell.
        x += cell_w * 2 / 3;
      }
    }
  }
};

}  // namespace

std::vector<uint8_t> make_screenshot(uint32_t width, uint32_t height) {
  Canvas c(static_cast<int>(width), static_cast<int>(height));
  Lcg rng{20240601};
  // px scales a 1080-row layout value and rounds it, e.g. px(34) is 34 at 1080 rows and 68 at
  // 2160.
  const double s = height / 1080.0;
  auto px = [&](double v) { return int(std::lround(v * s)); };
  Font font(s, rng);

  const Rgb kTitle{45, 45, 48}, kSidebar{243, 243, 243}, kText{29, 29, 31},
      kMuted{110, 110, 115}, kAccent{0, 122, 255}, kStatus{0, 122, 204}, kBorder{210, 210, 214},
      kWhite{255, 255, 255};
  const int W = int(width), H = int(height);
  const int title_h = px(34), toolbar_h = px(40), status_h = px(22), sidebar_w = px(250);

  // Title bar with tabs, toolbar with a soft vertical gradient and buttons.
  c.fill(0, 0, W, title_h, kTitle);
  // Five tabs whose widths cycle through 140, 160 and 180 units; tab 1 is filled darker than the
  // others.
  for (int t = 0, x = px(80); t < 5; ++t) {
    int tw = px(140 + 20 * (t % 3));
    c.fill(x, px(6), x + tw, title_h, t == 1 ? Rgb{30, 30, 30} : Rgb{60, 60, 64});
    font.paragraph(c, rng, x + px(12), px(14), x + tw - px(10), title_h, px(40), {220, 220, 220});
    x += tw + px(2);
  }
  for (int y = title_h; y < title_h + toolbar_h; ++y) {
    // Shades run from 248 at the top of the toolbar down by up to 16, with blue two above red and
    // green and capped at 255; the first row is {248, 248, 250}.
    uint8_t v = static_cast<uint8_t>(248 - 16 * (y - title_h) / std::max(1, toolbar_h));
    c.fill(0, y, W, y + 1, {v, v, static_cast<uint8_t>(v + 2 > 255 ? 255 : v + 2)});
  }
  for (int b = 0, x = px(12); b < 14; ++b) {
    // Every fourth button is 90 units wide, and only buttons wider than 40 units get a line of
    // text; button 3 is filled with the accent colour.
    int bw = px(b % 4 == 0 ? 90 : 30);
    c.fill(x, title_h + px(7), x + bw, title_h + toolbar_h - px(7), b == 3 ? kAccent : kWhite);
    c.frame(x, title_h + px(7), x + bw, title_h + toolbar_h - px(7), kBorder);
    if (bw > px(40))
      font.paragraph(c, rng, x + px(8), title_h + px(15), x + bw - px(6), title_h + toolbar_h, px(40), kText);
    x += bw + px(8);
  }

  // Sidebar: list items with coloured icons, one selected.
  const int body_top = title_h + toolbar_h, body_bottom = H - status_h;
  c.fill(0, body_top, sidebar_w, body_bottom, kSidebar);
  c.fill(sidebar_w, body_top, sidebar_w + 1, body_bottom, kBorder);
  // Items are placed every 28 units for as long as a whole item fits above the status bar; item 4
  // gets a highlight band and accent-coloured text.
  for (int i = 0, y = body_top + px(12); y + px(28) < body_bottom; ++i, y += px(28)) {
    if (i == 4) c.fill(0, y - px(5), sidebar_w, y + px(23), {204, 228, 255});
    // % binds before +, so i = 0 gives {60, 90, 200} and i = 1 gives {97, 143, 171}.
    Rgb icon{static_cast<uint8_t>(60 + 37 * i % 180), static_cast<uint8_t>(90 + 53 * i % 150),
             static_cast<uint8_t>(200 - 29 * i % 140)};
    c.fill(px(16), y, px(32), y + px(16), icon);
    font.paragraph(c, rng, px(42), y + px(3), sidebar_w - px(20), y + px(20), px(40), i == 4 ? kAccent : kText);
  }

  // Main area: a heading, two text columns, a card with a photo-like picture.
  const int main_x = sidebar_w + px(40), main_r = W - px(40);
  font.paragraph(c, rng, main_x, body_top + px(24), main_x + (main_r - main_x) / 2, body_top + px(40),
                 px(40), kText);
  c.fill(main_x, body_top + px(48), main_r, body_top + px(49), kBorder);
  // Half of the main width after a 40-unit gutter: the left half holds text, the right half the
  // photo.
  const int col_w = (main_r - main_x - px(40)) / 2;
  const int text_top = body_top + px(64);
  font.paragraph(c, rng, main_x, text_top, main_x + col_w, body_bottom - px(20), px(18), kText);

  const int photo_x0 = main_x + col_w + px(40), photo_y0 = text_top;
  const int photo_x1 = main_r, photo_y1 = text_top + px(420);
  // Clamped here because set does no bounds check of its own.
  for (int y = std::max(0, photo_y0); y < std::min(H, photo_y1); ++y)
    for (int x = std::max(0, photo_x0); x < std::min(W, photo_x1); ++x) {
      // u and v are in 1080-row units, so the waves have the same shape at every size.
      double u = (x - photo_x0) / s, v = (y - photo_y0) / s;
      // Sensor-like noise, independent per channel.
      auto ch = [&](double base) {
        // Adds noise of -8..8 to each channel and clamps it to 0..255; that is three generator
        // draws per pixel, so the photo's area shifts every random draw that follows it.
        return static_cast<uint8_t>(std::clamp(int(base) + int(rng.next() % 17) - 8, 0, 255));
      };
      c.set(x, y,
            {ch(120 + 70 * std::sin(u * 0.011 + v * 0.004)), ch(140 + 60 * std::cos(v * 0.013 - u * 0.003)),
             ch(110 + 80 * std::sin((u + v) * 0.007 + 1.3))});
    }
  // The border sits one pixel outside the photo on every side.
  c.frame(photo_x0 - 1, photo_y0 - 1, photo_x1 + 1, photo_y1 + 1, kBorder);
  font.paragraph(c, rng, photo_x0, photo_y1 + px(12), photo_x1, photo_y1 + px(30), px(18), kMuted);
  font.paragraph(c, rng, photo_x0, photo_y1 + px(48), photo_x1, body_bottom - px(20), px(18), kText);

  // Scroll bar and status bar.
  c.fill(W - px(14), body_top, W, body_bottom, {240, 240, 240});
  c.fill(W - px(12), body_top + px(80), W - px(2), body_top + px(300), {193, 193, 193});
  c.fill(0, body_bottom, W, H, kStatus);
  font.paragraph(c, rng, px(10), body_bottom + px(6), W / 3, H, px(40), kWhite);
  return std::move(c.px);
}

// operator[] inserts an empty vector the first time a size is asked for, and emptiness means the
// image has not been made yet. std::map never moves its elements, so a returned reference stays
// valid across later calls for other sizes.
const std::vector<uint8_t>& screenshot(uint32_t width, uint32_t height) {
  static std::map<std::pair<uint32_t, uint32_t>, std::vector<uint8_t>> cache;
  auto& image = cache[{width, height}];
  if (image.empty()) image = make_screenshot(width, height);
  return image;
}

// Encodes the cached RGBA image of the same size once and keeps the PNG in its own map under the
// same key.
const std::vector<uint8_t>& screenshot_png(uint32_t width, uint32_t height) {
  static std::map<std::pair<uint32_t, uint32_t>, std::vector<uint8_t>> cache;
  auto& png = cache[{width, height}];
  if (png.empty()) png = ImageCodec::encode_png(width, height, screenshot(width, height)).value();
  return png;
}

}  // namespace vellumin::bench
