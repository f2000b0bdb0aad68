#include "platform/task_runtime.hpp"

#include <exception>

#include <asio/co_spawn.hpp>

namespace vellumin {

TaskRuntime::TaskRuntime(unsigned threads) : pool_(threads) {}

TaskRuntime::~TaskRuntime() { stop(); }

void TaskRuntime::stop() {
  pool_.stop();
  pool_.join();
}

void TaskRuntime::spawn(asio::awaitable<void> task) {
  // A fault inside a task ends that task only; its request stays unanswered.
  asio::co_spawn(pool_, std::move(task), [](std::exception_ptr) {});
}

asio::any_io_executor TaskRuntime::executor() { return pool_.get_executor(); }

}  // namespace vellumin
