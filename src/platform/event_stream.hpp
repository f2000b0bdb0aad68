#pragma once
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "platform/parked_resume.hpp"

namespace vellumin {

struct ProcessEvent {
  enum class Kind { Stdout, Stderr, Error, Terminated };
  Kind kind = Kind::Stdout;
  std::string data;   // a line's bytes as written, line end included; or an error text
  int32_t code = 0;   // the exit code, for Terminated
  bool operator==(const ProcessEvent&) const = default;
};

// The ordered event stream of one process: output lines of both streams,
// errors, then Terminated once both readers have finished and the process has
// exited; then the stream ends. Unbounded, so a sender never blocks: an
// encoder that nobody reads is never kept waiting.
class EventStream {
 public:
  // Sender side, any thread. After close() events are dropped.
  void push(ProcessEvent event);
  void finish();  // no more events will come

  // Receiver side. Suspends the calling coroutine until an event is ready;
  // none once the stream has ended (or was closed). Resumes on the executor
  // of the awaiting coroutine.
  asio::awaitable<std::optional<ProcessEvent>> recv();
  // Blocking form, for threads that are not coroutines.
  std::optional<ProcessEvent> recv_blocking();
  // Drops what has not been received; later pushes find the stream closed.
  void close();
  bool closed() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<ProcessEvent> queue_;
  bool finished_ = false;
  bool closed_ = false;
  ParkedResume waiter_;  // a suspended recv()
};

}  // namespace vellumin
