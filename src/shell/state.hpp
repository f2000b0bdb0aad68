#pragma once
// The two shared records registered at start-up. Each part has a lock of its
// own and no code holds two of them at once.
#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "recording/encoder_session.hpp"

namespace vellumin {

class Snapshot;

// The capture overlay's state; used on the event-loop thread only, guarded all the same.
struct OverlayState {
  std::mutex lock;                          // guards pending_mode only
  std::optional<std::string> pending_mode;  // parked until the page is ready
  std::atomic<bool> ready{false};           // set by overlay_ready, never cleared
  // The screen as it was when the capture on screen was asked for; valid while
  // the overlay shows its image as the backdrop. Event-loop thread only.
  std::shared_ptr<Snapshot> frozen;
  // What the last capture_fullscreen answered, until the capture ends.
  std::shared_ptr<Snapshot> last_answer;
};

// One optional value behind its own lock, held only for a take, copy or put.
template <class T>
class LockedSlot {
 public:
  std::optional<T> take() {
    std::lock_guard guard(mutex_);
    return std::exchange(value_, std::nullopt);
  }
  std::optional<T> copy() const
    requires std::copy_constructible<T>
  {
    std::lock_guard guard(mutex_);
    return value_;
  }
  bool has_value() const {
    std::lock_guard guard(mutex_);
    return value_.has_value();
  }
  // Replaces the content; the old value is released after the lock is let go.
  void put(T value) {
    std::optional<T> old;
    {
      std::lock_guard guard(mutex_);
      old = std::exchange(value_, std::move(value));
    }
  }

 private:
  mutable std::mutex mutex_;
  std::optional<T> value_;
};

// The windows whose key-capture field waits for a combination; while any
// does, the program's global shortcuts are suspended.
struct KeyCaptureState {
  std::mutex lock;
  std::set<std::string> waiting;  // window labels
};

// The recorder's state; the event-loop thread and the task runtime's workers use it.
struct RecState {
  // Filled: a recording runs. The encoder's process handle and the watcher
  // of its events live in the session.
  LockedSlot<std::shared_ptr<EncoderSession>> session;
  // The last recording's file: kept until it is saved or discarded.
  LockedSlot<std::filesystem::path> temp_path;
};

}  // namespace vellumin
