#include "codec/bmp_writer.hpp"

#include <cstring>
#include <limits>
#include <string>

namespace vellumin::bmp {

namespace {

constexpr uint32_t kFileHeader = 14;
constexpr uint32_t kInfoHeader = 40;  // BITMAPINFOHEADER

void put16(uint8_t* at, uint16_t v) {
  at[0] = uint8_t(v);
  at[1] = uint8_t(v >> 8);
}

void put32(uint8_t* at, uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = uint8_t(v >> (8 * i));
}

}  // namespace

Result<std::vector<uint8_t>> write_rgba8(uint32_t width, uint32_t height, std::span<const uint8_t> rgba) {
  if (width == 0 || height == 0) return fail("cannot write an empty image");
  // Top-down files carry the height negated, so it must fit a signed 32-bit field.
  if (width > uint32_t(std::numeric_limits<int32_t>::max()) || height > uint32_t(std::numeric_limits<int32_t>::max()))
    return fail("the image is too large for a BMP file");
  const uint64_t pixel_bytes = uint64_t(width) * height * 4;
  if (rgba.size() != pixel_bytes)
    return fail("the pixel buffer holds " + std::to_string(rgba.size()) + " bytes, not " + std::to_string(pixel_bytes));
  const uint64_t file_size = kFileHeader + kInfoHeader + pixel_bytes;
  if (file_size > std::numeric_limits<uint32_t>::max()) return fail("the image is too large for a BMP file");

  std::vector<uint8_t> out(file_size);
  uint8_t* h = out.data();
  h[0] = 'B';
  h[1] = 'M';
  put32(h + 2, uint32_t(file_size));
  put32(h + 10, kFileHeader + kInfoHeader);  // where the pixels start
  uint8_t* info = h + kFileHeader;
  put32(info, kInfoHeader);
  put32(info + 4, width);
  put32(info + 8, uint32_t(-int32_t(height)));  // negative: the first row is the top one
  put16(info + 12, 1);                          // planes
  put16(info + 14, 32);                         // bits per pixel
  put32(info + 16, 0);                          // BI_RGB
  put32(info + 20, uint32_t(pixel_bytes));
  put32(info + 24, 2835);  // 72 dpi, as pixels per metre
  put32(info + 28, 2835);

  // BGRA with the fourth byte set: decoders that read it as alpha see an
  // opaque picture, and those that ignore it lose nothing.
  const uint8_t* src = rgba.data();
  uint8_t* dst = h + kFileHeader + kInfoHeader;
  for (uint64_t i = 0; i < pixel_bytes; i += 4) {
    dst[i] = src[i + 2];
    dst[i + 1] = src[i + 1];
    dst[i + 2] = src[i];
    dst[i + 3] = 0xFF;
  }
  return out;
}

}  // namespace vellumin::bmp
