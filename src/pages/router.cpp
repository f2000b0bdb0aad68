#include "pages/router.hpp"

#include <string>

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
  if (!known) request.respond(fail(not_found_text(command)));
}

}  // namespace vellumin
