// The page protocol's text: the message read, the answer written, once.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "pages/page_message.hpp"

namespace vellumin {
namespace {

// The page parses the answer with JSON.parse: whatever shortcut the encoder
// takes, the text must mean exactly what nlohmann's own dump means.
TEST(PageAnswer, EncodesLikeTheJsonWriterForEveryKindOfValue) {
  Json capture = Json::object();
  capture["data_url"] = "data:image/png;base64,iVBORw0KGgo+/=";
  capture["width"] = 1920u;
  capture["height"] = 1080u;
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
  EXPECT_EQ(encode_page_answer(capture),
            R"({"ok":{"data_url":"data:image/png;base64,iVBORw0KGgo+/=","width":1920,"height":1080}})");
}

TEST(PageAnswer, ErrorsAreEscapedAndBrokenUtf8IsRepaired) {
  EXPECT_EQ(encode_page_answer(std::unexpected(std::string("Command \"x\" not found"))),
            R"({"err":"Command \"x\" not found"})");
  Json parsed = Json::parse(encode_page_answer(Json("/tmp/\xFF.mp4")));
  EXPECT_EQ(parsed["ok"], "/tmp/\xEF\xBF\xBD.mp4");
}

TEST(PageMessage, DecodesACommandAndItsArguments) {
  auto ok = decode_page_message(R"({"cmd":"save_png","args":{"path":"/tmp/a.png"}})");
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->command, "save_png");
  EXPECT_EQ(ok->args, Json::parse(R"({"path":"/tmp/a.png"})"));
  for (const char* bad : {"", "[]", R"({"args":{}})", R"({"cmd":""})", R"({"cmd":7})", R"({"cmd":"x","args":"y"})"})
    EXPECT_FALSE(decode_page_message(bad).has_value()) << bad;
  EXPECT_EQ(encode_page_answer(Json(nullptr)), R"({"ok":null})");
  EXPECT_EQ(encode_page_answer(fail("region too small")), R"({"err":"region too small"})");
}

TEST(PageMessage, APostBecomesOneRequestAnsweredThroughItsReply) {
  struct Case {
    std::string text;
    std::optional<std::string> routed;  // the command routed; none: answered before routing
    std::string answer;
  } cases[] = {
      {R"({"cmd":"save_png","args":{"path":"/tmp/a.png"}})", "save_png", R"({"ok":{"path":"/tmp/a.png"}})"},
      {R"({"cmd":"cancel_capture"})", "cancel_capture", R"({"ok":{}})"},
      {"not json", std::nullopt, R"({"err":"malformed request: a JSON object is expected"})"},
      {R"({"cmd":"x","args":[1]})", std::nullopt, R"({"err":"malformed request: \"args\" must be an object"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<std::string> answers;
    std::optional<std::string> routed;
    PagePost post{"overlay", "vellumin://localhost/index.html", c.text,
                  [&](std::string answer) { answers.push_back(std::move(answer)); }};
    read_page_post(std::move(post), [&](Request& request) {
      routed = request.command;
      EXPECT_EQ(request.window_label, "overlay");
      EXPECT_EQ(request.page_url, "vellumin://localhost/index.html");
      request.respond(request.args);
    });
    EXPECT_EQ(routed, c.routed);
    EXPECT_EQ(answers, std::vector<std::string>{c.answer});
  }
}

}  // namespace
}  // namespace vellumin
