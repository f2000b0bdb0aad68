#include "codec/data_url.hpp"

#include "codec/base64.hpp"

namespace vellumin {

Result<std::string_view> data_url_base64(std::string_view text) {
  // The media type is never trusted: the decoded bytes tell the format.
  size_t comma = text.find(',');
  if (comma == std::string_view::npos) return fail("malformed data url");
  return text.substr(comma + 1);
}

Result<std::vector<uint8_t>> decode_data_url(std::string_view text) {
  auto base64 = data_url_base64(text);
  if (!base64) return fail(std::move(base64.error()));
  return Base64Codec::decode(*base64);
}

}  // namespace vellumin
