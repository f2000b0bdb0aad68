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

// One page request. The page protocol (src/pages) reads it from the page's
// message; names, arguments and errors are handled once, in the router and the
// dispatcher.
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

// One message as a page posted it, before anything is read from it: the
// web-view adapter fills it, the page protocol (src/pages) reads, checks and
// answers it.
struct PagePost {
  std::string window_label;  // the window the page runs in
  std::string page_url;      // as Request::page_url
  std::string text;
  // Takes the answer's text to the page; to be called once, from any thread.
  // A post dropped unanswered is answered by the adapter.
  std::function<void(std::string answer)> reply;
};

// Events from the native side to the pages. Runs on the event-loop thread.
class CommandBridge {
 public:
  virtual ~CommandBridge() = default;
  // Sends `event` with `payload` to every page listening for it in the windows
  // of `label`. An event without a payload carries null. Nothing is stored
  // for pages that start listening later. A label without a window has
  // nobody to tell: success. An invalid name fails: "invalid event name: NAME".
  virtual Status emit_to(std::string_view label, std::string_view event, const Json& payload) = 0;
  // The same for the pages of every window.
  virtual Status emit_all(std::string_view event, const Json& payload) = 0;
  // The web view the pages run in, as its name and version ("WebKitGTK 2.50.1").
  virtual std::string web_view_version() const = 0;
};

// Event names: non-empty, of ASCII letters, digits and "-", "/", ":", "_".
bool check_event_name(std::string_view name);

}  // namespace vellumin
