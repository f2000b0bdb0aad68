#pragma once
// The page protocol: a page's message is read, checked against the
// capability, and handed to the program's own commands or to a page operation.
#include <functional>
#include <string_view>
#include <vector>

#include "context/capability.hpp"
#include "pages/page_operations.hpp"
#include "platform/app.hpp"

namespace vellumin {

// Both handlers answer true when they know the name and have taken the
// request (answering now or later); false leaves it for "not found".
using OwnCommandHandler = std::function<bool(Request&)>;
using OperationHandler = std::function<bool(Request&, const CapabilityGrant&)>;

// Checks one page request and hands it to the handler it is admitted to;
// refused and unknown requests are answered here and nothing runs.
void route_request(const CapabilityGrantTable& table, Request& request, std::string_view page_label,
                   const OwnCommandHandler& own, const OperationHandler& operation);

// Every page message of a running program. Event-loop thread.
class PageRouter {
 public:
  // `services`: the ones the program registered, whose page operations are
  // available; `own`: the program's own commands.
  PageRouter(const std::vector<Service>& services, InvokeHandler own) : own_(std::move(own)), operations_(services) {}

  // Reads {"cmd", "args"} from the post, routes it, and answers the page once
  // with {"ok": value} or {"err": text}.
  void receive(App& app, PagePost post);
  // Routes a request already read, against the context's capability.
  void route(App& app, Request& request);

 private:
  InvokeHandler own_;
  PageOperations operations_;
};

}  // namespace vellumin
