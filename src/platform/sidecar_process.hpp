#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "platform/event_stream.hpp"
#include "platform/result.hpp"

namespace vellumin {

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
  std::string stdout_bytes;  // the output as the process wrote it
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
  // Kills every process this runner started that is still running, without
  // waiting for them; the platform calls it on every way out of the program
  // (exit, last window closed, fatal stop), so no encoder outlives it.
  virtual void kill_running() = 0;
};

// Runs the command to its end and collects both streams; fails only when the
// process cannot be started. No time limit.
asio::awaitable<Result<ProcessOutput>> collect_output(SidecarProcess& runner,
                                                      const SidecarCommand& command);

}  // namespace vellumin
