#pragma once
// Which monitor holds a point: the one rule every monitor choice of the
// program follows, so the overlay, the screen copy and the recorder agree.
#include <cstdint>

namespace vellumin {

// Left and top edges belong to the rectangle, right and bottom edges do not.
// Formed in 64 bits: x + width passes INT32_MAX for a monitor far right.
constexpr bool rect_holds(int64_t x, int64_t y, uint64_t width, uint64_t height, int64_t px, int64_t py) {
  return x <= px && px < x + int64_t(width) && y <= py && py < y + int64_t(height);
}

// For any monitor type with x, y, width and height.
template <class M>
constexpr bool monitor_holds(const M& m, int64_t px, int64_t py) {
  return rect_holds(m.x, m.y, m.width, m.height, px, py);
}

}  // namespace vellumin
