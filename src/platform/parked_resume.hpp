#pragma once
// A suspended coroutine whose resumption waits outside asio's own queues (on
// an event not pushed yet, an end not reached yet) is parked with the
// execution context it resumes on. Asio destroys its own pending operations
// when a context shuts down; a handler kept in a plain member was never
// destroyed, and the coroutine's frame, holding what holds the handler,
// outlived the program's task runtime in a cycle. Parked, it goes with the
// context like any other pending operation.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>

#include <asio/associated_executor.hpp>
#include <asio/execution_context.hpp>
#include <asio/post.hpp>
#include <asio/query.hpp>

namespace vellumin {

// The resumptions parked with one execution context.
class ParkedResumes {
 public:
  // Holds `resume` until taken; answers its ticket.
  uint64_t park(std::function<void()> resume);
  // The resumption under `ticket`, or none once it was taken or dropped.
  std::function<void()> take(uint64_t ticket);
  // At the context's shutdown: every resumption still parked is destroyed,
  // with the frames it owns; later ones are destroyed as they come.
  void drop_all();

 private:
  std::mutex lock_;
  std::map<uint64_t, std::function<void()>> parked_;
  uint64_t next_ = 1;
  bool dropped_ = false;
};

// One parked resumption; resuming it twice, or after its context went, does nothing.
class ParkedResume {
 public:
  ParkedResume() = default;
  ParkedResume(std::shared_ptr<ParkedResumes> where, uint64_t ticket) : where_(std::move(where)), ticket_(ticket) {}
  void resume() {
    auto where = std::exchange(where_, nullptr);
    if (!where) return;
    if (auto resume = where->take(ticket_)) resume();
  }
  explicit operator bool() const { return where_ != nullptr; }

 private:
  std::shared_ptr<ParkedResumes> where_;
  uint64_t ticket_ = 0;
};

// The context's resumptions, kept beyond it by whoever still holds a ticket.
std::shared_ptr<ParkedResumes> parked_resumes(asio::execution_context& context);

// Parks a completion handler with the context of its executor; resuming it
// posts it there.
template <class Handler>
ParkedResume park_handler(Handler&& handler) {
  auto executor = asio::get_associated_executor(handler);
  auto where = parked_resumes(asio::query(executor, asio::execution::context));
  auto shared = std::make_shared<std::decay_t<Handler>>(std::forward<Handler>(handler));
  uint64_t ticket = where->park([shared] { asio::post(std::move(*shared)); });
  return ParkedResume(std::move(where), ticket);
}

}  // namespace vellumin
