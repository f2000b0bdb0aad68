#pragma once
#include "platform/app.hpp"

namespace vellumin {

// How much darker the recorder's frozen screen is around the frame: the
// page's dimming boxes, black at 0x73 of 0xFF.
inline constexpr double kRecorderDim = 0.45;

Status show_recorder(App& app);
Status move_recorder(App& app, int32_t x, int32_t y, uint32_t width, uint32_t height);

}  // namespace vellumin
