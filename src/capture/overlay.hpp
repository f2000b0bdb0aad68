#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "capture/snapshot.hpp"
#include "platform/app.hpp"
#include "capture/overlay_state.hpp"

namespace vellumin {

// Truncation toward zero, saturating at the 32-bit bounds; NaN gives 0.
int32_t truncate_to_i32(double value);

// Moves and sizes the window `label` over the whole monitor under the pointer
// (else the primary monitor; else no placement). Errors are ignored.
void place_on_cursor_monitor(App& app, std::string_view label);

// How much darker the overlay's frozen screen is than the screen: the dimming
// the overlay page gives a screenshot before a region is chosen.
inline constexpr double kFrozenDim = 0.35;

// The snapshot the overlay shows as its backdrop, if it still does; a
// snapshot the overlay no longer shows is let go.
std::shared_ptr<Snapshot> frozen_screen(App& app, OverlayState& state);

Status open_overlay(App& app, const std::string& mode);
Status start_capture(App& app, const std::string& mode);
Status overlay_ready(App& app, OverlayState& state);
Status cancel_capture(App& app);
// The page of window `label` has drawn what it must show: its picture goes on
// screen, once it shows `mark` if the page stamped one into it.
Status reveal_window(App& app, std::string_view label, std::optional<uint16_t> mark);

}  // namespace vellumin
