#pragma once
#include <nlohmann/json.hpp>

namespace vellumin {
// Ordered, so records are written with their keys in declaration order.
using Json = nlohmann::ordered_json;
}  // namespace vellumin
