#pragma once
#include <filesystem>
#include <memory>

#include "platform/sidecar_process.hpp"

namespace vellumin {

// A process runner that looks for sidecars in `executable_dir` instead of the
// running executable's folder; an empty path stands for a folder that cannot
// be found. For tests.
std::unique_ptr<SidecarProcess> make_posix_sidecar_in(std::filesystem::path executable_dir);

// The folder of /proc/self/exe; empty when it cannot be found.
std::filesystem::path executable_dir();

}  // namespace vellumin
