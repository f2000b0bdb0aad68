#pragma once
// The page <-> native channel over the web views: page messages in, as the
// pages posted them, and events out.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/command_bridge.hpp"
#include "platform/linux/gtk_windows.hpp"
#include "platform/linux/web_view_host.hpp"

namespace vellumin {

class WebBridge final : public CommandBridge {
 public:
  using Handler = std::function<void(PagePost)>;
  WebBridge(GtkWindows& windows, WebViewHost& host) : windows_(windows), host_(host) {}

  // Event-loop thread.
  Status emit_to(std::string_view label, std::string_view event, const Json& payload) override;
  Status emit_all(std::string_view event, const Json& payload) override;
  std::string web_view_version() const override;

  // Where page messages go once the program runs; until then they are refused.
  void set_handler(Handler handler) { handler_ = std::move(handler); }
  // One message from the page of window `label`, on the event-loop thread.
  void receive(const std::string& label, std::string url, std::string text, std::shared_ptr<ScriptReply> reply);

 private:
  GtkWindows& windows_;
  WebViewHost& host_;
  Handler handler_;
};

}  // namespace vellumin
