#pragma once
// A deterministic screenshot-like RGBA image for the benchmarks: title and
// status bars, a sidebar, flat buttons, columns of anti-aliased glyph-like
// text on white and a noisy photo-like region.
#include <cstdint>
#include <vector>

namespace vellumin::bench {

// width * height * 4 bytes, opaque, rows top to bottom; the same bytes on every call.
std::vector<uint8_t> make_screenshot(uint32_t width, uint32_t height);

// The same image, made once per size and kept; and its PNG from ImageCodec.
const std::vector<uint8_t>& screenshot(uint32_t width, uint32_t height);
const std::vector<uint8_t>& screenshot_png(uint32_t width, uint32_t height);

}  // namespace vellumin::bench
