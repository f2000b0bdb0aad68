#include "platform/page_mark.hpp"

#include <cstring>

namespace vellumin {

namespace {

// The bit of one pixel, or none where it is not opaque.
std::optional<bool> bit_at(const uint8_t* pixels, size_t stride, int x, int y) {
  uint32_t word;
  std::memcpy(&word, pixels + size_t(y) * stride + size_t(x) * 4, sizeof word);
  if (word >> 24 != 0xFF) return std::nullopt;
  return (word & 7) >= 4;
}

}  // namespace

std::optional<uint16_t> read_page_mark(const uint8_t* pixels, size_t stride) {
  uint16_t mark = 0;
  for (int i = 0; i < kPageMarkBits; ++i) {
    // One pixel of each half, away from the block's outer edges.
    const int x = i * kPageMarkBlock + 1;
    auto said = bit_at(pixels, stride, x, 1);
    auto opposite = bit_at(pixels, stride, x + 1, 2);
    if (!said || !opposite || *said == *opposite) return std::nullopt;
    if (*said) mark |= uint16_t(1u << i);
  }
  return mark;
}

}  // namespace vellumin
