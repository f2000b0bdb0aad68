// Base64Codec: decode, the check, the decoding in pieces and encode agree.
#include <vector>

#include "codec/base64.hpp"
#include "fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using vellumin::Base64Codec;
  auto text = vellumin::fuzz::text_of(data, size);
  auto decoded = Base64Codec::decode(text);
  auto checked = Base64Codec::check(text);
  VELLUMIN_FUZZ_EXPECT(decoded.has_value() == checked.has_value());
  if (!decoded) {
    VELLUMIN_FUZZ_EXPECT(decoded.error() == checked.error());
  } else {
    // One encoding per byte string: the text comes back exactly.
    VELLUMIN_FUZZ_EXPECT(Base64Codec::encode(*decoded) == text);
    std::vector<uint8_t> pieces;
    auto whole = Base64Codec::decode_pieces(text, 3 * (1 + size % 7), [&](std::span<const uint8_t> piece) {
      pieces.insert(pieces.end(), piece.begin(), piece.end());
      return vellumin::Status{};
    });
    VELLUMIN_FUZZ_EXPECT(whole.has_value() && pieces == *decoded);
  }
  // Any bytes round-trip.
  std::span<const uint8_t> bytes(data, size);
  auto back = Base64Codec::decode(Base64Codec::encode(bytes));
  VELLUMIN_FUZZ_EXPECT(back && std::equal(back->begin(), back->end(), bytes.begin(), bytes.end()));
  return 0;
}
