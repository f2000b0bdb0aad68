#pragma once
#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/result.hpp"

namespace vellumin {

// The bytes of the base64 text after the first ","; "malformed data url" without one.
Result<std::vector<uint8_t>> decode_data_url(std::string_view text);
// The base64 text after the first ",", not decoded; "malformed data url" without one.
Result<std::string_view> data_url_base64(std::string_view text);

}  // namespace vellumin
