#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "platform/app.hpp"
#include "shell/state.hpp"

namespace vellumin {

// Truncation toward zero, saturating at the 32-bit bounds; NaN gives 0.
int32_t truncate_to_i32(double value);

// Moves and sizes the window `label` over the whole monitor under the pointer
// (else the primary monitor; else no placement). Errors are ignored.
void place_on_cursor_monitor(App& app, std::string_view label);

Status open_overlay(App& app, const std::string& mode);
Status start_capture(App& app, const std::string& mode);
Status overlay_ready(App& app, OverlayState& state);
Status cancel_capture(App& app);

}  // namespace vellumin
