#pragma once
#include <string>
#include <vector>

#include "platform/result.hpp"

namespace vellumin {

// Starts `program` (looked up in PATH) with `arguments` as its argument
// vector, never through a shell, and returns without waiting; a thread of
// its own collects the exit. Fails when the program cannot be started.
Status launch_detached(const std::string& program, const std::vector<std::string>& arguments);

// The desktop's default handler for `url`: xdg-open.
Status open_with_default_handler(const std::string& url);

}  // namespace vellumin
