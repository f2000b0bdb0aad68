#include "codec/data_url.hpp"

#include "codec/base64.hpp"

namespace vellumin {

Result<std::vector<uint8_t>> decode_data_url(std::string_view text) {
  // The media type is never trusted: the decoded bytes tell the format.
  size_t comma = text.find(',');
  if (comma == std::string_view::npos) return fail("malformed data url");
  return Base64Codec::decode(text.substr(comma + 1));
}

}  // namespace vellumin
