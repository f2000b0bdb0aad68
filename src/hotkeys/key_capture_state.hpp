#pragma once
// The key-capture fields' shared record, registered at start-up.
#include <mutex>
#include <set>
#include <string>

namespace vellumin {

// The windows whose key-capture field waits for a combination; while any
// does, the program's global shortcuts are suspended.
struct KeyCaptureState {
  std::mutex lock;
  std::set<std::string> waiting;  // window labels
};

}  // namespace vellumin
