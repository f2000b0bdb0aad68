/*
 * Turns a page's logical rectangles into whole physical-pixel rectangles at the window's scale
 * factor and sets them as the window's shape.
 */
#include "shell/window_shape.hpp"

#include <algorithm>
#include <cmath>

namespace vellumin {

namespace {

// Far beyond any screen, and small enough that x + width stays in 32 bits.
constexpr double kLimit = 1 << 29;

// Example: an edge of 1e12 becomes 536870912, so the difference of two clamped edges stays within
// 32 bits.
int32_t clamp_edge(double v) { return int32_t(std::clamp(v, -kLimit, kLimit)); }

}  // namespace

Status set_window_shape(App& app, std::string_view label, const std::optional<std::vector<LogicalRect>>& rects) {
  WindowManager& windows = app.windows();
  if (!rects) return windows.set_shape(label, std::nullopt);
  if (rects->size() > kMaxShapeRects)
    return fail("a window shape holds at most " + std::to_string(kMaxShapeRects) + " rectangles");
  double scale = windows.scale_factor(label).value_or(1.0);
  // A missing, zero, negative, NaN or infinite scale falls back to 1.
  if (!(scale > 0) || !std::isfinite(scale)) scale = 1.0;
  std::vector<PixelRect> physical;
  physical.reserve(rects->size());
  for (const auto& r : *rects) {
    // Edges round outward: x 10.3 and width 5 at scale 1.5 give left floor(15.45) = 15 and right
    // ceil(22.95) = 23.
    int32_t left = clamp_edge(std::floor(r.x * scale));
    int32_t top = clamp_edge(std::floor(r.y * scale));
    int32_t right = clamp_edge(std::ceil((r.x + r.width) * scale));
    int32_t bottom = clamp_edge(std::ceil((r.y + r.height) * scale));
    if (right <= left || bottom <= top) continue;  // nothing of the window there
    physical.push_back({left, top, uint32_t(right - left), uint32_t(bottom - top)});
  }
  return windows.set_shape(label, physical);
}

}  // namespace vellumin
