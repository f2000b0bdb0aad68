#include "codec/image_codec.hpp"

#include <spng.h>

#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "codec/png_writer.hpp"

namespace vellumin {
namespace {

// A header alone cannot make the decoder allocate more than this. The total
// is WebKit's largest canvas (2^28 pixels), which a page's stitched scrolling
// capture can approach; the side limit bounds the decoder's row buffers.
constexpr uint32_t kMaxDimension = uint32_t{1} << 18;
constexpr size_t kMaxDecodedBytes = size_t{1} << 30;
// Ancillary chunks (text, profiles) are held in memory; ours carry none.
constexpr size_t kMaxChunkBytes = size_t{64} << 20;
constexpr size_t kMaxChunkCache = size_t{64} << 20;
// Deflate expands at most 1032:1, and a 1-bit grey pixel becomes 32 bits of
// RGBA: a file cannot honestly hold more pixels than this allows.
constexpr size_t kMaxExpansion = 1032 * 32;

constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

struct ContextDeleter {
  void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};

std::unexpected<std::string> decode_error(int code) {
  if (code == SPNG_IO_EOF) return fail("Cannot decode the image: the PNG data is truncated.");
  return fail(std::string("Cannot decode the image: ") + spng_strerror(code) + ".");
}

Result<RgbaImage> decode_png(std::span<const uint8_t> bytes) {
  std::unique_ptr<spng_ctx, ContextDeleter> ctx(spng_ctx_new(0));
  if (!ctx) return fail("Cannot decode the image: out of memory.");
  if (int e = spng_set_image_limits(ctx.get(), kMaxDimension, kMaxDimension)) return decode_error(e);
  if (int e = spng_set_chunk_limits(ctx.get(), kMaxChunkBytes, kMaxChunkCache)) return decode_error(e);
  if (int e = spng_set_png_buffer(ctx.get(), bytes.data(), bytes.size())) return decode_error(e);

  spng_ihdr ihdr{};
  if (int e = spng_get_ihdr(ctx.get(), &ihdr)) return decode_error(e);
  size_t size = 0;
  if (int e = spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &size)) return decode_error(e);
  if (size > kMaxDecodedBytes || size / kMaxExpansion > bytes.size())
    return fail("Cannot decode the image: " + std::to_string(ihdr.width) + " x " +
                std::to_string(ihdr.height) + " pixels is too large.");

  RgbaImage image;
  image.width = ihdr.width;
  image.height = ihdr.height;
  image.pixels.resize(size);
  if (int e = spng_decode_image(ctx.get(), image.pixels.data(), size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS))
    return decode_error(e);
  // Read on to IEND so that a file cut after its pixel data is refused too.
  if (int e = spng_decode_chunks(ctx.get())) return decode_error(e);
  return image;
}

}  // namespace

Result<std::vector<uint8_t>> ImageCodec::encode_png(uint32_t width, uint32_t height,
                                                   std::span<const uint8_t> rgba) {
  return png::write_rgba8(width, height, rgba);
}

Result<RgbaImage> ImageCodec::load_from_memory(std::span<const uint8_t> bytes) {
  // PNG is the only format known; say so plainly rather than "invalid signature".
  if (bytes.size() < sizeof kPngSignature ||
      std::memcmp(bytes.data(), kPngSignature, sizeof kPngSignature) != 0)
    return fail("Cannot decode the image: the data is not a PNG image.");
  try {
    return decode_png(bytes);
  } catch (const std::bad_alloc&) {
    return fail("Cannot decode the image: out of memory.");
  }
}

}  // namespace vellumin
