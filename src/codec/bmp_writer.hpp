#pragma once
// Uncompressed 32-bit BMP files: the quickest picture for a web view to take
// in (no inflate, no unfiltering), for screens handed to our own pages.
#include <cstdint>
#include <span>
#include <vector>

#include "platform/result.hpp"

namespace vellumin::bmp {

// Encodes width * height RGBA pixels (rows top to bottom) as a top-down
// BI_RGB file with every pixel opaque. Fails with a display text on an empty
// image, a pixel buffer of the wrong size, or a file past the format's 4 GiB.
Result<std::vector<uint8_t>> write_rgba8(uint32_t width, uint32_t height, std::span<const uint8_t> rgba);

}  // namespace vellumin::bmp
