#include "platform/linux/web_bridge.hpp"

#include <webkit2/webkit2.h>

namespace vellumin {

Status WebBridge::emit_to(std::string_view label, std::string_view event, const Json& payload) {
  if (!check_event_name(event)) return fail("invalid event name: " + std::string(event));
  if (GtkWidget* view = windows_.view(label)) host_.evaluate(view, event_dispatch_script(event, payload));
  return {};
}

Status WebBridge::emit_all(std::string_view event, const Json& payload) {
  if (!check_event_name(event)) return fail("invalid event name: " + std::string(event));
  std::string script = event_dispatch_script(event, payload);
  for (const auto& label : windows_.labels())
    if (GtkWidget* view = windows_.view(label)) host_.evaluate(view, script);
  return {};
}

std::string WebBridge::web_view_version() const {
  return "WebKitGTK " + std::to_string(webkit_get_major_version()) + "." + std::to_string(webkit_get_minor_version()) +
         "." + std::to_string(webkit_get_micro_version());
}

void WebBridge::receive(const std::string& label, std::string url, std::string text,
                        std::shared_ptr<ScriptReply> reply) {
  if (!handler_)
    return ScriptReply::send(std::move(reply), Json{{"err", "the program is not running yet"}}.dump());
  // The text is handed over, not copied: an image's base64 can be hundreds of megabytes.
  // An answer from a worker thread reaches the page through the main loop.
  handler_(PagePost{label, std::move(url), std::move(text), [reply = std::move(reply)](std::string answer) mutable {
                      ScriptReply::send(std::move(reply), std::move(answer));
                    }});
}

}  // namespace vellumin
