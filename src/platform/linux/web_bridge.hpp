#pragma once
// The page <-> native channel over the web views: page messages in, events out.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/command_bridge.hpp"
#include "platform/linux/gtk_windows.hpp"
#include "platform/linux/web_view_host.hpp"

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

class WebBridge final : public CommandBridge {
 public:
  using Router = std::function<void(Request&)>;
  WebBridge(GtkWindows& windows, WebViewHost& host) : windows_(windows), host_(host) {}

  // Event-loop thread. A label without a window has nobody to tell: success.
  Status emit_to(std::string_view label, std::string_view event, const Json& payload) override;
  Status emit_all(std::string_view event, const Json& payload);

  // Where page requests go once the program runs; until then they are refused.
  void set_router(Router router) { router_ = std::move(router); }
  // One message from the page of window `label`, on the event-loop thread.
  void receive(const std::string& label, std::string url, std::string text, std::shared_ptr<ScriptReply> reply);

 private:
  GtkWindows& windows_;
  WebViewHost& host_;
  Router router_;
};

}  // namespace vellumin
