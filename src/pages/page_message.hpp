#pragma once
// The page's messages and answers as text: {"cmd": name, "args": {...}} in,
// {"ok": value} or {"err": text} out.
#include <functional>
#include <string>
#include <string_view>

#include "platform/command_bridge.hpp"
#include "platform/json.hpp"
#include "platform/result.hpp"

namespace vellumin {

// {"cmd": name, "args": {...}} -> (name, args); "args" may be left out.
struct PageMessage {
  std::string command;
  Json args;
};
Result<PageMessage> decode_page_message(std::string_view text);
// The same, taking the text over: an image's base64 in it is not copied.
Result<PageMessage> decode_page_message(std::string&& text);
inline Result<PageMessage> decode_page_message(const char* text) { return decode_page_message(std::string_view(text)); }
// {"ok": value} or {"err": text}, as the page's promise receives it.
std::string encode_page_answer(const Result<Json>& answer);

// Reads the request `post` carries, taking its text over, and hands it to
// `route`; the request's reply gives the page its answer encoded. A post that
// is not a request is answered here and `route` is not called.
void read_page_post(PagePost post, const std::function<void(Request&)>& route);

}  // namespace vellumin
