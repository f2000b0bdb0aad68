#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"

namespace vellumin {

// RFC 4648 standard alphabet with "=" padding, no line breaks.
struct Base64Codec {
  // Exactly 4 * ceil(n / 3) characters, written once into their final buffer.
  static std::string encode(std::span<const uint8_t> bytes);
  // Appends the encoding to `out` (used to build a data URL in one buffer).
  static void encode_append(std::span<const uint8_t> bytes, std::string& out);
  // Strict: padding required, no white space, spare bits zero. "" gives no bytes.
  static Result<std::vector<uint8_t>> decode(std::string_view text);
};

}  // namespace vellumin
