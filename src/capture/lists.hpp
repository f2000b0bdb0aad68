#pragma once
#include <string_view>
#include <vector>

#include "platform/app.hpp"

namespace vellumin {

// "Vellumin" anywhere in the text, byte for byte.
bool contains_product_name(std::string_view text);

Result<std::vector<MonitorInfo>> list_monitors(App& app);
Result<std::vector<WindowInfo>> list_windows(App& app);

}  // namespace vellumin
