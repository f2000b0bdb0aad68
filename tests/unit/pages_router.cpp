// The router: what the access check decides, and who answers.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "pages/router.hpp"

namespace vellumin {
namespace {

// The compiled-in table, built once.
const CapabilityGrantTable& table() {
  static const CapabilityGrantTable built = build_capability_grant().value();
  return built;
}

constexpr const char* kLocal = "vellumin://localhost/index.html";

TEST(Router, RoutesAndAnswersOnce) {
  struct Case {
    const char* command;
    const char* url;
    bool own_knows;
    std::string ran;  // "own", "operation" or "" (nothing ran)
    std::optional<std::string> error;
  } cases[] = {
      {"capture_fullscreen", kLocal, true, "own", std::nullopt},
      {"unknown_command", kLocal, false, "own", "Command unknown_command not found"},
      {"plugin:window|show", kLocal, true, "operation", std::nullopt},
      {"plugin:window|set_title", kLocal, true, "", "Command plugin:window|set_title not allowed by ACL"},
      {"capture_fullscreen", "https://example.com/", true, "",
       "Command capture_fullscreen not allowed by ACL"},
      {"plugin:store|get", "https://example.com/", true, "", "Command plugin:store|get not allowed by ACL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    std::string ran;
    int answers = 0;
    Result<Json> answer = Json(nullptr);
    Request request;
    request.command = c.command;
    request.window_label = "main";
    request.page_url = c.url;
    request.reply = [&](Result<Json> value) {
      ++answers;
      answer = std::move(value);
    };
    route_request(
        table(), request, "main",
        [&](Request& r) {
          ran = "own";
          if (c.own_knows) r.respond(Json("done"));
          return c.own_knows;
        },
        [&](Request& r, const CapabilityGrant&) {
          ran = "operation";
          r.respond(Json("done"));
          return true;
        });
    EXPECT_EQ(ran, c.ran);
    EXPECT_EQ(answers, 1);
    if (c.error) {
      ASSERT_FALSE(answer.has_value());
      EXPECT_EQ(answer.error(), *c.error);
    } else {
      ASSERT_TRUE(answer.has_value());
      EXPECT_EQ(*answer, Json("done"));
    }
  }
}

TEST(Router, AnOperationWithoutAHandlerIsNotFound) {
  Request request;
  request.command = "plugin:menu|new";
  request.window_label = "overlay";
  request.page_url = kLocal;
  std::optional<std::string> error;
  request.reply = [&](Result<Json> value) { error = value ? "" : value.error(); };
  route_request(table(), request, "overlay", nullptr, [](Request&, const CapabilityGrant&) { return false; });
  EXPECT_EQ(error, "Command plugin:menu|new not found");
}

}  // namespace
}  // namespace vellumin
