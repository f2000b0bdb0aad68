#pragma once
// The recorder's shared record, registered at start-up. Each part has a lock
// of its own and no code holds two of them at once.
#include <atomic>
#include <chrono>
#include <concepts>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "recording/encoder_session.hpp"

namespace vellumin {

class Snapshot;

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

// What a page loaded afresh needs to take up a running recording: the region
// as the page sent it, fractions of the recorder window, and when it began.
struct RecordingArea {
  double nx = 0, ny = 0, nw = 0, nh = 0;
  std::chrono::steady_clock::time_point started;
  bool audio = false;  // it records a microphone
};

// A recording key pressed on a running recording, before the page has
// finished what it asked for.
enum class PressedKey { none, stop, discard };

// The event-loop thread and the task runtime's workers use it.
struct RecState {
  // Filled: a recording runs. The encoder's process handle and the watcher
  // of its events live in the session.
  LockedSlot<std::shared_ptr<EncoderSession>> session;
  LockedSlot<RecordingArea> area;
  std::atomic<PressedKey> pressed{PressedKey::none};
  // temp_path holds a file that an earlier run left, until it has been moved
  // to the videos folder: no recording of this run to offer.
  std::atomic<bool> left_by_earlier_run{false};
  // The last recording's file: kept until it is saved or discarded.
  LockedSlot<std::filesystem::path> temp_path;
  // The screen the recorder window shows while a region is framed; valid
  // while the window holds its image as the backdrop. Event-loop thread only.
  std::shared_ptr<Snapshot> picture;
};

}  // namespace vellumin
