#pragma once
#include <cstdint>
#include <functional>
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

  // What decode() would refuse, with the same text, without decoding.
  static Status check(std::string_view text);
  // Decodes a text that check() accepted in pieces of at most `piece` bytes
  // (a multiple of 3), handed to `sink` in order, so the bytes are never
  // whole in memory; the sink's first error ends it and is returned.
  using Sink = std::function<Status(std::span<const uint8_t>)>;
  static Status decode_pieces(std::string_view text, size_t piece, const Sink& sink);
};

}  // namespace vellumin
