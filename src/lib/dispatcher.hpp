#pragma once
#include "platform/app.hpp"

namespace vellumin {

// The program's commands. True when the name is one of them (the
// request is then answered, now or from a task); false leaves the request
// unanswered for the platform's "Command NAME not found".
bool invoke_handler(App& app, Request& request);

}  // namespace vellumin
