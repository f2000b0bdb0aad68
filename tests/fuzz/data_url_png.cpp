// A page's data URL to an image, as copy_image takes it, and to bytes, as
// save_png writes them.
#include <vector>

#include "codec/base64.hpp"
#include "codec/data_url.hpp"
#include "codec/image_codec.hpp"
#include "fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vellumin;
  auto text = fuzz::text_of(data, size);
  auto bytes = decode_data_url(text);
  auto base64 = data_url_base64(text);
  VELLUMIN_FUZZ_EXPECT(base64.has_value() || !bytes.has_value());
  if (!bytes) return 0;
  std::vector<uint8_t> written;
  auto pieces = Base64Codec::decode_pieces(*base64, 3 << 10, [&](std::span<const uint8_t> piece) {
    written.insert(written.end(), piece.begin(), piece.end());
    return Status{};
  });
  VELLUMIN_FUZZ_EXPECT(pieces.has_value() && written == *bytes);
  if (auto image = ImageCodec::load_from_memory(*bytes))
    VELLUMIN_FUZZ_EXPECT(image->pixels.size() == size_t(image->width) * image->height * 4);
  return 0;
}
