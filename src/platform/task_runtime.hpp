#pragma once
#include <memory>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>

namespace vellumin {

// The asynchronous runtime of the two long-running commands: coroutines on a
// small thread pool. A task suspended on an event holds no thread. A fault
// (exception) that aborts a task is contained here; its request gets no answer.
class TaskRuntime {
 public:
  explicit TaskRuntime(unsigned threads = 2);
  ~TaskRuntime();  // stop()
  // Stops the workers once the steps they run now are done, and waits for
  // them: a platform does this before it takes down what those steps may
  // reach. Suspended tasks are destroyed; tasks spawned later never run.
  void stop();
  TaskRuntime(const TaskRuntime&) = delete;
  TaskRuntime& operator=(const TaskRuntime&) = delete;

  // Any thread. The task's handle is not kept: nothing waits for it or cancels it.
  void spawn(asio::awaitable<void> task);
  asio::any_io_executor executor();

 private:
  asio::thread_pool pool_;
};

}  // namespace vellumin
