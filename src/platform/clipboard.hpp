#pragma once
#include <cstdint>
#include <span>

#include "platform/result.hpp"

namespace vellumin {

// Replaces the clipboard's content with an image, offered to other programs
// as PNG (and the platform's bitmap forms). Event-loop thread.
class ClipboardImageWriter {
 public:
  virtual ~ClipboardImageWriter() = default;
  // `png`, when not empty, is the same image as a PNG file, offered as it is
  // instead of being encoded again.
  virtual Status write_image(uint32_t width, uint32_t height, std::span<const uint8_t> rgba,
                             std::span<const uint8_t> png = {}) = 0;
};

}  // namespace vellumin
