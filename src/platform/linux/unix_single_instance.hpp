#pragma once
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "platform/single_instance.hpp"

namespace vellumin {

// One instance per user and application: `base` + ".lock" is held with
// flock for the life of the first instance, which listens on the Unix socket
// `base` + ".sock". A later launch finds the lock taken, sends its working
// directory and arguments to the socket and is told to end. The first
// instance reads notices on the GTK main loop and calls the callback there.
// `base` is asked for when acquire() runs.
std::unique_ptr<SingleInstanceGuard> make_unix_single_instance(
    std::function<Result<std::filesystem::path>()> base);

// The guard's `base` for `name`: in $XDG_RUNTIME_DIR, else in the private
// temporary folder, else in the private folder of /tmp; the first place
// where the socket's path fits.
Result<std::filesystem::path> single_instance_base(std::string_view name);

}  // namespace vellumin
