#pragma once
// The access-control capability: which platform operations the pages may call.
#include <map>
#include <string>
#include <vector>

namespace vellumin {

struct CapabilityGrantTable {
  // Operation key ("plugin:window|show") -> granted windows. Filled by
  // build_capability_grant(); checked for every "plugin:" request.
  std::map<std::string, std::vector<std::string>> allowed;
};

}  // namespace vellumin
