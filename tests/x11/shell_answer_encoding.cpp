/*
 * Checks encode_page_answer, which turns a result into the {"ok":…} or {"err":…} text that the
 * page reads. Each value must encode to the same text that nlohmann's own dump gives, across
 * nulls, booleans, integer extremes, doubles, string escapes, UTF-8, and nested objects and
 * arrays. A second test covers the escaping of error text and the replacement of invalid UTF-8.
 */
#include <gtest/gtest.h>

#include "platform/linux/web_bridge.hpp"

namespace vellumin {
namespace {

// The page parses the answer with JSON.parse: whatever shortcut the encoder
// takes, the text must mean exactly what nlohmann's own dump means.
TEST(PageAnswer, EncodesLikeTheJsonWriterForEveryKindOfValue) {
  Json capture = Json::object();
  capture["data_url"] = "data:image/png;base64,iVBORw0KGgo+/=";
  capture["width"] = 1920u;
  capture["height"] = 1080u;
  // The values cover the int32 minimum, the uint32 maximum and 0.1875 (3/16), a double that binary
  // holds exactly, so its text has a single correct form.
  const Json values[] = {
      nullptr,
      true,
      -2147483648,
      4294967295u,
      0.1875,
      "plain",
      "quote \" backslash \\ newline \n tab \t",
      "caf\xC3\xA9 \xE2\x9C\x93",
      capture,
      Json::parse(R"([{"name":"HDMI-1","x":-1920,"is_primary":false},[],{}])"),
      Json::parse(R"({"nested":{"a":[1,"b",{"c":null}]}})"),
  };
  for (const Json& value : values) {
    std::string text = encode_page_answer(value);
    EXPECT_EQ(text, Json({{"ok", value}}).dump()) << text;
  }
  // The literal pins the exact text, keys in the order data_url, width, height, and the '+', '/'
  // and '=' of the data URL left unescaped.
  EXPECT_EQ(encode_page_answer(capture),
            R"({"ok":{"data_url":"data:image/png;base64,iVBORw0KGgo+/=","width":1920,"height":1080}})");
}

TEST(PageAnswer, ErrorsAreEscapedAndBrokenUtf8IsRepaired) {
  EXPECT_EQ(encode_page_answer(std::unexpected(std::string("Command \"x\" not found"))),
            R"({"err":"Command \"x\" not found"})");
  // The byte 0xFF is never valid UTF-8; the answer must still parse, with U+FFFD (bytes EF BF BD)
  // in its place.
  Json parsed = Json::parse(encode_page_answer(Json("/tmp/\xFF.mp4")));
  EXPECT_EQ(parsed["ok"], "/tmp/\xEF\xBF\xBD.mp4");
}

}  // namespace
}  // namespace vellumin
