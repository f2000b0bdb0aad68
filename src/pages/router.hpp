#pragma once
// Where a page request goes once the access check has judged it.
#include <functional>
#include <string_view>

#include "context/capability.hpp"
#include "platform/command_bridge.hpp"

namespace vellumin {

// Both handlers answer true when they know the name and have taken the
// request (answering now or later); false leaves it for "not found".
using OwnCommandHandler = std::function<bool(Request&)>;
using OperationHandler = std::function<bool(Request&, const CapabilityGrant&)>;

// Checks one page request and hands it to the handler it is admitted to;
// refused and unknown requests are answered here and nothing runs.
void route_request(const CapabilityGrantTable& table, Request& request, std::string_view page_label,
                   const OwnCommandHandler& own, const OperationHandler& operation);

}  // namespace vellumin
