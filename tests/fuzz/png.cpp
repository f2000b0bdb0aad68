// PNG bytes decoded, encoded again by our writer and decoded again: the same pixels.
#include "codec/image_codec.hpp"
#include "fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using vellumin::ImageCodec;
  auto image = ImageCodec::load_from_memory(std::span<const uint8_t>(data, size));
  if (!image) return 0;
  VELLUMIN_FUZZ_EXPECT(image->pixels.size() == size_t(image->width) * image->height * 4);
  auto png = ImageCodec::encode_png(image->width, image->height, image->pixels);
  VELLUMIN_FUZZ_EXPECT(png.has_value());
  auto again = ImageCodec::load_from_memory(*png);
  VELLUMIN_FUZZ_EXPECT(again && again->width == image->width && again->height == image->height &&
                       again->pixels == image->pixels);
  return 0;
}
