/*
 * Picks a monitor and copies its pixels into a Snapshot. A given snapshot is reused when it
 * already covers the same rectangle. capture_fullscreen prefers the overlay's frozen screen,
 * stores the result as the last answer, and answers once the PNG encoding started on the task pool
 * finishes.
 */
#include "capture/fullscreen.hpp"

#include <string_view>

#include "capture/overlay.hpp"
#include "platform/monitor_geometry.hpp"

namespace vellumin {

namespace {

ScreenMonitor* monitor_under_pointer(std::vector<std::unique_ptr<ScreenMonitor>>& monitors,
                                     int32_t cx, int32_t cy) {
  for (auto& m : monitors) {
    // A getter that fails counts as 0, so a monitor of unknown size holds nothing.
    int32_t x = m->x().value_or(0);
    int32_t y = m->y().value_or(0);
    uint32_t width = m->width().value_or(0);
    uint32_t height = m->height().value_or(0);
    // The first monitor in list order whose rectangle holds the point wins, so a point in an
    // overlap goes to the earlier monitor.
    if (rect_holds(x, y, width, height, cx, cy)) return m.get();
  }
  return nullptr;
}

ScreenMonitor* choose_monitor(App& app, std::vector<std::unique_ptr<ScreenMonitor>>& monitors) {
  ScreenMonitor* chosen = nullptr;
  if (auto pointer = app.windows().cursor_position())
    chosen = monitor_under_pointer(monitors, truncate_to_i32(pointer->x), truncate_to_i32(pointer->y));
  if (!chosen) {
    for (auto& m : monitors) {
      if (m->is_primary().value_or(false)) {
        chosen = m.get();
        break;
      }
    }
  }
  // With no pointer position, or no monitor under it, the primary monitor is chosen, else the
  // first listed. The result is null only for an empty list, which grab reports as an error.
  if (!chosen && !monitors.empty()) chosen = monitors.front().get();
  return chosen;
}

Result<std::shared_ptr<Snapshot>> grab(ScreenMonitor* monitor, std::shared_ptr<Snapshot> current) {
  if (!monitor) return fail("no monitor found");
  MonitorInfo where;
  where.x = monitor->x().value_or(0);
  where.y = monitor->y().value_or(0);
  where.width = monitor->width().value_or(0);
  where.height = monitor->height().value_or(0);
  if (current) {
    const MonitorInfo& m = current->monitor();
    // Reuse is decided by position and size alone, so a snapshot of any monitor with identical
    // geometry is returned without a new capture.
    if (m.x == where.x && m.y == where.y && m.width == where.width && m.height == where.height) return current;
  }

  auto image = monitor->capture();
  if (!image) return fail(std::move(image.error()));
  return std::make_shared<Snapshot>(std::move(*image), std::move(where));
}

}  // namespace

Result<std::shared_ptr<Snapshot>> grab_monitor_under_pointer(App& app, std::shared_ptr<Snapshot> current) {
  auto monitors = app.screen().all_monitors();
  if (!monitors) return fail(std::move(monitors.error()));
  return grab(choose_monitor(app, *monitors), std::move(current));
}

Result<std::shared_ptr<Snapshot>> grab_monitor_at(App& app, int32_t x, int32_t y) {
  auto monitors = app.screen().all_monitors();
  if (!monitors) return fail(std::move(monitors.error()));
  // No current snapshot is passed, so each call captures anew. A point outside every monitor fails
  // with "no monitor found".
  return grab(monitor_under_pointer(*monitors, x, y), nullptr);
}

void capture_fullscreen(App& app, std::function<void(Result<CaptureResult>)> done) {
  auto& state = app.state<OverlayState>();
  std::shared_ptr<Snapshot> shot = frozen_screen(app, state);
  if (!shot) {
    auto grabbed = grab_monitor_under_pointer(app);
    if (!grabbed) return done(fail(std::move(grabbed.error())));
    shot = std::move(*grabbed);
  }
  // Kept so copy_image and save_png of this very answer reuse its bytes.
  state.last_answer = shot;
  Snapshot::encode(shot, app.tasks());
  // The callback holds its own copy of shot, which keeps the snapshot alive until the encoder
  // finishes.
  shot->when_encoded([shot, done = std::move(done)](const EncodedResult& encoded) {
    if (!encoded) return done(fail(encoded.error()));
    done(CaptureResult{(*encoded)->data_url, shot->image()->width, shot->image()->height});
  });
}

}  // namespace vellumin
