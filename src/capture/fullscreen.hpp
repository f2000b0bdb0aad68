#pragma once
#include <functional>
#include <memory>

#include "capture/snapshot.hpp"
#include "platform/app.hpp"

namespace vellumin {

// Copies the monitor under the pointer (else the primary one, else the first)
// as the screen shows it now; answers `current` instead when it is of that
// very monitor. Event-loop thread.
Result<std::shared_ptr<Snapshot>> grab_monitor_under_pointer(App& app, std::shared_ptr<Snapshot> current = nullptr);

// Copies the monitor that holds the point (x, y) of the virtual desktop.
Result<std::shared_ptr<Snapshot>> grab_monitor_at(App& app, int32_t x, int32_t y);

// The screenshot of the capture on screen: the screen as it was when the
// capture was asked for while the overlay still shows it as its backdrop, else
// the monitor under the pointer copied now. `done` gets the answer on the
// event-loop thread or on a worker, when the PNG is encoded.
void capture_fullscreen(App& app, std::function<void(Result<CaptureResult>)> done);

// The overlay's frozen screen as strips (see EncodedStrips), so the page can
// decode them in parallel; an error when the overlay holds none, when
// capture_fullscreen is what is left. `done` as for capture_fullscreen.
inline constexpr uint32_t kStripsAtMost = 4;
void capture_strips(App& app, std::function<void(StripsResult)> done);

}  // namespace vellumin
