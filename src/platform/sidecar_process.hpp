#pragma once
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "platform/result.hpp"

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
  std::function<void()> waiter_;  // a suspended recv()
};

// A running process: a share of it plus the write end of its standard input.
// Destroying the handle closes standard input; it neither ends nor waits for
// the process.
class ProcessHandle {
 public:
  virtual ~ProcessHandle() = default;
  virtual int pid() const = 0;
  virtual Status write_stdin(std::span<const uint8_t> bytes) = 0;
  // Terminates the process and returns without waiting for it.
  virtual Status kill() = 0;
};

// A prepared run of an executable shipped beside the program.
struct SidecarCommand {
  std::filesystem::path program;
  std::vector<std::string> arguments;  // passed as a vector, never through a shell

  SidecarCommand& args(std::vector<std::string> list) {
    arguments = std::move(list);
    return *this;
  }
};

struct SpawnedProcess {
  std::shared_ptr<EventStream> events;
  std::unique_ptr<ProcessHandle> child;
};

struct ProcessOutput {
  std::optional<int32_t> code;
  std::string stdout_bytes;  // every line, each followed by "\n"
  std::string stderr_bytes;
};

// Starts sidecar executables with piped standard input, output and error, in
// the program's environment and working directory. Any thread.
class SidecarProcess {
 public:
  virtual ~SidecarProcess() = default;
  // The executable `name` in the folder of the running executable; fails with
  // "current executable path has no parent" when that folder is unknown.
  virtual Result<SidecarCommand> command(std::string_view name) = 0;
  // Fails with the system's error text when the process cannot be started.
  virtual Result<SpawnedProcess> spawn(const SidecarCommand& command) = 0;
};

// Runs the command to its end and collects both streams; fails only when the
// process cannot be started. No time limit.
asio::awaitable<Result<ProcessOutput>> collect_output(SidecarProcess& runner,
                                                      const SidecarCommand& command);

}  // namespace vellumin
