#pragma once
#include <memory>
#include <string>
#include <vector>

#include "platform/link_opener.hpp"
#include "platform/result.hpp"

namespace vellumin {

// Starts `program` (looked up in PATH) with `arguments` as its argument
// vector, never through a shell, and returns without waiting; a thread of
// its own collects the exit. Fails when the program cannot be started.
Status launch_detached(const std::string& program, const std::vector<std::string>& arguments);

// Links handed to the desktop's default handler: xdg-open.
std::unique_ptr<LinkOpener> make_xdg_opener();

}  // namespace vellumin
