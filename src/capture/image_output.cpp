#include "capture/image_output.hpp"

#include "codec/base64.hpp"
#include "codec/data_url.hpp"
#include "codec/image_codec.hpp"

namespace vellumin {

Result<std::string> save_png(App& app, const std::string& path, const std::string& data_url) {
  // Decoded before the file is touched: a bad data URL leaves any old file whole.
  auto bytes = decode_data_url(data_url);
  if (!bytes) return fail(std::move(bytes.error()));
  if (auto written = app.files().write(path, *bytes); !written) return fail(std::move(written.error()));
  return path;
}

Result<std::string> save_base64(App& app, const std::string& path, const std::string& b64) {
  auto bytes = Base64Codec::decode(b64);
  if (!bytes) return fail(std::move(bytes.error()));
  if (auto written = app.files().write(path, *bytes); !written) return fail(std::move(written.error()));
  return path;
}

Status copy_image(App& app, const std::string& data_url) {
  auto bytes = decode_data_url(data_url);
  if (!bytes) return fail(std::move(bytes.error()));
  // The bytes decide the format; the media type before the comma is not trusted.
  auto image = ImageCodec::load_from_memory(*bytes);
  if (!image) return fail(std::move(image.error()));
  return app.clipboard().write_image(image->width, image->height, image->pixels);
}

}  // namespace vellumin
