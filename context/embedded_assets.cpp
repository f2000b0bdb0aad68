#include "context/embedded_assets.hpp"

#include <brotli/decode.h>

#include <memory>

namespace vellumin {
namespace {

// `size` is the recorded size (0: not known). Known, it sizes the buffer once,
// and a stream that decodes to anything else is refused rather than served
// cut short or padded. Bytes after the end of the stream are refused too.
std::optional<std::vector<uint8_t>> decode(std::span<const uint8_t> stream, std::size_t size) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!state) return std::nullopt;

  std::vector<uint8_t> out(size != 0 ? size : std::max<std::size_t>(stream.size() * 4, 4096));
  std::size_t total = 0;
  const uint8_t* next_in = stream.data();
  std::size_t avail_in = stream.size();
  for (;;) {
    uint8_t* next_out = out.data() + total;
    std::size_t avail_out = out.size() - total;
    BrotliDecoderResult result =
        BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
    total = static_cast<std::size_t>(next_out - out.data());
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        if (avail_in != 0 || (size != 0 && total != size)) return std::nullopt;
        out.resize(total);
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        // Past the recorded size: refused below once the rest is decoded.
        out.resize(out.size() * 2);
        break;
      default:  // corrupt, or cut short
        return std::nullopt;
    }
  }
}

}  // namespace

std::optional<ServedAsset> EmbeddedAssetTable::get(std::string_view path) const {
  const EmbeddedAsset* entry = nullptr;
  if (sorted_) {
    auto it = std::ranges::lower_bound(entries_, path, {}, &EmbeddedAsset::path);
    if (it != entries_.end() && it->path == path) entry = &*it;
  } else {
    auto it = std::ranges::find(entries_, path, &EmbeddedAsset::path);
    if (it != entries_.end()) entry = &*it;
  }
  if (entry == nullptr) return std::nullopt;

  auto bytes = decode(entry->brotli, entry->size);
  if (!bytes) return std::nullopt;
  return ServedAsset{std::string(entry->content_type), std::move(*bytes)};
}

}  // namespace vellumin
