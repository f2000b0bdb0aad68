#pragma once
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/json.hpp"
#include "platform/result.hpp"

namespace vellumin {

// Called exactly once with the command's value or its error text. May be
// called from any thread: the platform moves the answer to the page's thread.
using Reply = std::function<void(Result<Json>)>;

// One page request. The web-view adapter fills it from the raw message; names,
// arguments and errors are handled once, in the router and the dispatcher.
struct Request {
  std::string command;      // "capture_fullscreen", "plugin:window|show", ...
  Json args = Json::object();
  std::string window_label;  // the window the page runs in
  // The address of the window's top-level document, for the access check;
  // empty when the sender could not be shown to be that document (a frame),
  // which the check then treats like a page from elsewhere.
  std::string page_url;
  Reply reply;

  // Answers once; later calls do nothing.
  void respond(Result<Json> answer) {
    if (reply) {
      auto r = std::move(reply);
      reply = nullptr;
      r(std::move(answer));
    }
  }
};

// Events from the native side to the pages. Runs on the event-loop thread.
class CommandBridge {
 public:
  virtual ~CommandBridge() = default;
  // Sends `event` with `payload` to every page listening for it in the windows
  // of `label`. An event without a payload carries null. Nothing is stored
  // for pages that start listening later.
  virtual Status emit_to(std::string_view label, std::string_view event, const Json& payload) = 0;
};

// Event names: non-empty, of ASCII letters, digits and "-", "/", ":", "_".
bool check_event_name(std::string_view name);

}  // namespace vellumin
