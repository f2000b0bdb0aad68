#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "platform/result.hpp"
#include "platform/types.hpp"

namespace vellumin {

struct ImageCodec {
  // 8-bit RGBA PNG (colour type 6), fast compression, a filter chosen per
  // row, no metadata chunks.
  static Result<std::vector<uint8_t>> encode_png(uint32_t width, uint32_t height,
                                                 std::span<const uint8_t> rgba);
  // Decodes an image from memory, the format told by its bytes, as 8-bit RGBA.
  static Result<RgbaImage> load_from_memory(std::span<const uint8_t> bytes);
};

}  // namespace vellumin
