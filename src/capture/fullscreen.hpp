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

}  // namespace vellumin
