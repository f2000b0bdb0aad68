#pragma once
// The in-memory platform as the program's tests use it: its app() holds the
// program's shared records, registered as start-up registers them.
#include "lib/run.hpp"
#include "platform/memory/memory_platform.hpp"

namespace vellumin {

class TestPlatform : public MemoryPlatform {
 public:
  TestPlatform() : MemoryPlatform(register_states) {}
};

}  // namespace vellumin
