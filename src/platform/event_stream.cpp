/*
 * A mutex-guarded queue carries one process's events from sender threads to a receiver. The
 * receiver waits either on the condition variable (recv_blocking) or as a parked coroutine handler
 * (recv), and every sender call wakes both kinds of waiter. finish lets the queued events drain;
 * close discards them.
 */
#include <asio/async_result.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "platform/event_stream.hpp"

namespace vellumin {

void EventStream::push(ProcessEvent event) {
  ParkedResume waiter;
  {
    std::lock_guard guard(mutex_);
    if (closed_ || finished_) return;
    queue_.push_back(std::move(event));
    waiter = std::exchange(waiter_, {});
  }
  ready_.notify_all();
  // Resumed after the lock is released, so the resumed receiver can take the lock.
  waiter.resume();
}

void EventStream::finish() {
  ParkedResume waiter;
  {
    std::lock_guard guard(mutex_);
    finished_ = true;
    waiter = std::exchange(waiter_, {});
  }
  ready_.notify_all();
  waiter.resume();
}

void EventStream::close() {
  ParkedResume waiter;
  std::deque<ProcessEvent> dropped;
  {
    std::lock_guard guard(mutex_);
    closed_ = true;
    // The discarded events are destroyed when `dropped` leaves scope, after the lock is released.
    dropped.swap(queue_);
    waiter = std::exchange(waiter_, {});
  }
  ready_.notify_all();
  waiter.resume();
}

bool EventStream::closed() const {
  std::lock_guard guard(mutex_);
  return closed_;
}

std::optional<ProcessEvent> EventStream::recv_blocking() {
  std::unique_lock lock(mutex_);
  ready_.wait(lock, [&] { return closed_ || finished_ || !queue_.empty(); });
  // After finish the events still queued are delivered; after close none are.
  if (closed_ || queue_.empty()) return std::nullopt;
  ProcessEvent event = std::move(queue_.front());
  queue_.pop_front();
  return event;
}

asio::awaitable<std::optional<ProcessEvent>> EventStream::recv() {
  for (;;) {
    {
      std::lock_guard guard(mutex_);
      if (closed_) co_return std::nullopt;
      if (!queue_.empty()) {
        ProcessEvent event = std::move(queue_.front());
        queue_.pop_front();
        co_return event;
      }
      if (finished_) co_return std::nullopt;
    }
    // Suspend without holding a thread; push, finish or close resumes us
    // through the coroutine's own executor.
    co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
        [this](auto handler) {
          std::unique_lock lock(mutex_);
          // Checked again under the lock: a push between the check above and this point would
          // otherwise leave the handler parked while an event waits.
          if (closed_ || finished_ || !queue_.empty()) {
            lock.unlock();
            asio::post(std::move(handler));
            return;
          }
          waiter_ = park_handler(std::move(handler));
        },
        asio::use_awaitable);
  }
}

}  // namespace vellumin
