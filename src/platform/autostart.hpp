#pragma once
#include "platform/result.hpp"

namespace vellumin {

// Launching the program at user log-on. Any thread.
class AutostartRegistration {
 public:
  virtual ~AutostartRegistration() = default;
  virtual Status enable() = 0;
  virtual Status disable() = 0;
  virtual Result<bool> is_enabled() = 0;
};

}  // namespace vellumin
