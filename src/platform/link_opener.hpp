#pragma once
#include <string_view>

#include "platform/result.hpp"

namespace vellumin {

// Links opened with the desktop's default handler. Any thread.
class LinkOpener {
 public:
  virtual ~LinkOpener() = default;
  // Hands `url` to the handler and returns without waiting for it; fails
  // when the handler cannot be started.
  virtual Status open(std::string_view url) = 0;
};

}  // namespace vellumin
