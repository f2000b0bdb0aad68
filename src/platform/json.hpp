#pragma once
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vellumin {
// Ordered, so records are written with their keys in declaration order.
using Json = nlohmann::ordered_json;

// Deeper values are refused before they are built: copying, comparing and
// writing a value recurse once per level, and 60,000 levels overflowed the
// stack. Nothing the program or its pages write comes near.
inline constexpr size_t kMaxJsonDepth = 128;

enum class JsonRefusal { NotJson, TooDeep };

// `text` as one JSON value. Its strings are moved out of the parser, and
// long plain ones copied from `text` once, so a text that is mostly one long
// string (an image's base64) is held about twice while it is parsed.
std::expected<Json, JsonRefusal> parse_json(std::string_view text);
// The same, taking `text` over: its longest such string becomes the value's
// in the same buffer, so that text is held once.
std::expected<Json, JsonRefusal> parse_json(std::string&& text);
inline std::expected<Json, JsonRefusal> parse_json(const char* text) { return parse_json(std::string_view(text)); }
}  // namespace vellumin
