/*
 * Runs a sidecar command to its end, gathering each stream's chunks into one string and the exit
 * code from its termination event.
 */
#include "platform/sidecar_process.hpp"

namespace vellumin {

asio::awaitable<Result<ProcessOutput>> collect_output(SidecarProcess& runner,
                                                      const SidecarCommand& command) {
  auto spawned = runner.spawn(command);
  if (!spawned) co_return fail(spawned.error());
  ProcessOutput output;
  while (auto event = co_await spawned->events->recv()) {
    switch (event->kind) {
      // Each line comes with its own "\n"; the last may have none.
      case ProcessEvent::Kind::Stdout:
        output.stdout_bytes += event->data;
        break;
      case ProcessEvent::Kind::Stderr:
        output.stderr_bytes += event->data;
        break;
      // Error events are ignored; a process with no termination event leaves code empty.
      case ProcessEvent::Kind::Error:
        break;
      case ProcessEvent::Kind::Terminated:
        output.code = event->code;
        break;
    }
  }
  // Dropping the handle closes standard input without ending the process.
  spawned->child.reset();
  spawned->events->close();
  co_return output;
}

}  // namespace vellumin
