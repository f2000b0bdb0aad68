#pragma once
// The capture overlay's shared record, registered at start-up.
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace vellumin {

class Snapshot;

// Used on the event-loop thread only, guarded all the same.
struct OverlayState {
  std::mutex lock;                          // guards pending_mode only
  std::optional<std::string> pending_mode;  // parked until the page is ready
  std::atomic<bool> ready{false};           // set by overlay_ready, never cleared
  // The screen as it was when the capture on screen was asked for; valid while
  // the overlay shows its image as the backdrop. Event-loop thread only.
  std::shared_ptr<Snapshot> frozen;
  // What the last capture_fullscreen answered, until the capture ends.
  std::shared_ptr<Snapshot> last_answer;
  // A full-screen capture's screen once the clipboard holds it, until the
  // capture ends: the page's copy of that very picture changes nothing.
  std::shared_ptr<Snapshot> on_clipboard;
  // The recorder's key-driven phases, written by the recording area: its keys
  // are armed (the countdown and the recording), or its encoder runs. A
  // capture then is refused: laid over the recorder it would be recorded, and
  // the recording's keys would not reach it.
  std::atomic<bool> recorder_keys_armed{false};
  std::atomic<bool> recording_runs{false};
};

}  // namespace vellumin
