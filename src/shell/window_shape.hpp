#pragma once
#include <optional>
#include <string_view>
#include <vector>

#include "platform/app.hpp"

namespace vellumin {

// A rectangle of a page, in its window's logical pixels (the page's CSS pixels).
struct LogicalRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

// More rectangles than any page draws controls; a longer list is refused.
inline constexpr size_t kMaxShapeRects = 256;

// Leaves only these rectangles of the window of `label` on screen and under
// the pointer (none: the whole window). Each is grown outward to whole
// physical pixels at the window's scale factor.
Status set_window_shape(App& app, std::string_view label, const std::optional<std::vector<LogicalRect>>& rects);

}  // namespace vellumin
