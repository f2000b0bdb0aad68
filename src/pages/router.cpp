/*
 * Routes each page message: receive unpacks the post into a Request and hands it to route, which
 * takes the window label as the page label and calls route_request with the context's capability
 * table. route_request asks check_access for a verdict, then refuses, calls the program's
 * own-command handler, or calls PageOperations::run with the grant that admitted it. A request
 * that no handler claims is answered "not found" here.
 */
#include "pages/router.hpp"

#include <string>
#include <utility>

#include "pages/page_message.hpp"

namespace vellumin {

void route_request(const CapabilityGrantTable& table, Request& request, std::string_view page_label,
                   const OwnCommandHandler& own, const OperationHandler& operation) {
  auto decision = check_access(table, request.command,
                               RequestSource{request.window_label, page_label, request.page_url});
  // Kept before the handler may move the request away.
  std::string command = request.command;
  bool known = false;
  switch (decision.verdict) {
    case AccessDecision::Verdict::Refused:
      request.respond(fail(not_allowed_text(command)));
      return;
    case AccessDecision::Verdict::OwnCommand:
      known = own && own(request);
      break;
    case AccessDecision::Verdict::Operation:
      known = operation && operation(request, *decision.grant);
      break;
  }
  // An empty handler counts the same as one returning false, so an admitted command with no
  // handler is still answered "not found".
  if (!known) request.respond(fail(not_found_text(command)));
}

void PageRouter::receive(App& app, PagePost post) {
  read_page_post(std::move(post), [&](Request& request) { route(app, request); });
}

void PageRouter::route(App& app, Request& request) {
  // One web view per window: the page's label is its window's.
  std::string page_label = request.window_label;
  route_request(
      app.context().capability, request, page_label, [&](Request& r) { return own_ && own_(app, r); },
      [&](Request& r, const CapabilityGrant& grant) { return operations_.run(app, r, grant); });
}

}  // namespace vellumin
