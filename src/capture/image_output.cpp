#include "capture/image_output.hpp"

#include <algorithm>
#include <array>

#include "capture/snapshot.hpp"
#include "codec/base64.hpp"
#include "codec/data_url.hpp"
#include "codec/image_codec.hpp"
#include "capture/overlay_state.hpp"

namespace vellumin {

namespace {

// The page hands back the very data URL capture_fullscreen answered (a
// full-screen copy): its PNG and pixels are there already, so nothing is
// decoded or encoded again.
const Snapshot* same_as_last_answer(App& app, const std::string& data_url,
                                    std::shared_ptr<const EncodedCapture>& encoded) {
  const auto& last = app.state<OverlayState>().last_answer;
  if (!last) return nullptr;
  encoded = last->encoded();
  if (!encoded || encoded->data_url != data_url) return nullptr;
  return last.get();
}

bool is_png(std::span<const uint8_t> bytes) {
  static constexpr std::array<uint8_t, 8> kSignature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  return bytes.size() >= kSignature.size() && std::equal(kSignature.begin(), kSignature.end(), bytes.begin());
}

// Checked whole before the file is touched, so bad base64 leaves any old file
// whole; then decoded as it is written, a megabyte at a time: a tall image is
// never in memory as text and bytes at once.
Status write_base64(FileSystem& files, const std::string& path, std::string_view b64) {
  if (auto checked = Base64Codec::check(b64); !checked) return checked;
  return files.write_pieces(path, [&](const auto& put) { return Base64Codec::decode_pieces(b64, 3 << 18, put); });
}

}  // namespace

Result<std::string> save_png(App& app, const std::string& path, const std::string& data_url) {
  std::shared_ptr<const EncodedCapture> encoded;
  if (same_as_last_answer(app, data_url, encoded)) {
    if (auto written = app.files().write(path, encoded->png); !written) return fail(std::move(written.error()));
    return path;
  }
  auto b64 = data_url_base64(data_url);
  if (!b64) return fail(std::move(b64.error()));
  if (auto written = write_base64(app.files(), path, *b64); !written) return fail(std::move(written.error()));
  return path;
}

Result<std::string> save_base64(App& app, const std::string& path, const std::string& b64) {
  if (auto written = write_base64(app.files(), path, b64); !written) return fail(std::move(written.error()));
  return path;
}

Status copy_image(App& app, const std::string& data_url) {
  std::shared_ptr<const EncodedCapture> encoded;
  if (const Snapshot* last = same_as_last_answer(app, data_url, encoded)) {
    if (app.state<OverlayState>().on_clipboard.get() == last) return {};
    const RgbaImage& image = *last->image();
    return app.clipboard().write_image(image.width, image.height, image.pixels, encoded->png);
  }
  auto bytes = decode_data_url(data_url);
  if (!bytes) return fail(std::move(bytes.error()));
  // The bytes decide the format; the media type before the comma is not trusted.
  auto image = ImageCodec::load_from_memory(*bytes);
  if (!image) return fail(std::move(image.error()));
  // A PNG the page composed is offered as it is rather than encoded anew.
  std::span<const uint8_t> png = is_png(*bytes) ? std::span<const uint8_t>(*bytes) : std::span<const uint8_t>();
  return app.clipboard().write_image(image->width, image->height, image->pixels, png);
}

}  // namespace vellumin
