#pragma once
// How a page names one of its frames to its window: it stamps a 16-bit
// number into the frame's top-left corner, one 4 x 4 block per bit. The
// block's left half says the bit, its right half the opposite, each by the
// three low bits of its blue channel, 6 for a set bit and 1 for a clear one:
// a change of a few levels of blue that nobody sees, that survives a level
// of rounding either way, and that no even area of a picture reads as. The
// window reads it back from the picture it holds of the page, and so knows
// when that frame has reached it.
#include <cstddef>
#include <cstdint>
#include <optional>

namespace vellumin {

inline constexpr int kPageMarkBits = 16;
inline constexpr int kPageMarkBlock = 4;
// The stamp's extent, in the page's logical pixels from its top-left corner.
inline constexpr int kPageMarkWidth = kPageMarkBits * kPageMarkBlock;
inline constexpr int kPageMarkHeight = kPageMarkBlock;

// The mark in a kPageMarkWidth x kPageMarkHeight picture of native-endian
// 0xAARRGGBB words (cairo's ARGB32), `stride` bytes a row; none where the
// corner holds no stamp: a pixel not opaque, or a block whose halves say
// the same.
std::optional<uint16_t> read_page_mark(const uint8_t* pixels, size_t stride);

}  // namespace vellumin
