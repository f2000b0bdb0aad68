#pragma once
#include "platform/platform.hpp"

namespace vellumin {

// Assembles the program on `platform` and runs it; returns the exit code.
int run(Platform& platform);

}  // namespace vellumin
