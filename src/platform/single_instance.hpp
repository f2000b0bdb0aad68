#pragma once
#include <functional>
#include <string>
#include <vector>

#include "platform/result.hpp"

namespace vellumin {

// (arguments, working directory) of a second launch; runs on the event-loop thread.
using SecondInstanceCallback =
    std::function<void(std::vector<std::string> args, std::string cwd)>;

class SingleInstanceGuard {
 public:
  virtual ~SingleInstanceGuard() = default;
  // True: this is the only instance, and `callback` will hear of later launches.
  // False: another instance runs and has been handed this launch's arguments
  // and working directory; the caller then ends with exit code 0.
  virtual Result<bool> acquire(SecondInstanceCallback callback) = 0;
};

}  // namespace vellumin
