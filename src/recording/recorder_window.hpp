#pragma once
#include "platform/app.hpp"

namespace vellumin {

Status show_recorder(App& app);
Status move_recorder(App& app, int32_t x, int32_t y, uint32_t width, uint32_t height);

}  // namespace vellumin
