/*
 * Keeps one ParkedResumes per asio execution context, held by a context service created on first
 * use. When the context shuts down, the service drops every parked resumption and marks the store,
 * so later parks destroy theirs at once and answer ticket 0. Tickets start at 1, so ticket 0 never
 * finds anything.
 */
#include "platform/parked_resume.hpp"

namespace vellumin {

namespace {

class ParkedService : public asio::execution_context::service {
 public:
  using key_type = ParkedService;
  // The key_type and static id are what asio's use_service looks this service up by.
  static inline asio::execution_context::id id;
  explicit ParkedService(asio::execution_context& context)
      : service(context), parked_(std::make_shared<ParkedResumes>()) {}
  const std::shared_ptr<ParkedResumes>& parked() const { return parked_; }

 private:
  void shutdown() override { parked_->drop_all(); }
  std::shared_ptr<ParkedResumes> parked_;
};

}  // namespace

uint64_t ParkedResumes::park(std::function<void()> resume) {
  std::unique_lock guard(lock_);
  if (dropped_) {
    // Destroyed outside the lock: it may own what parks again.
    guard.unlock();
    resume = nullptr;
    return 0;
  }
  uint64_t ticket = next_++;
  parked_.emplace(ticket, std::move(resume));
  return ticket;
}

std::function<void()> ParkedResumes::take(uint64_t ticket) {
  std::lock_guard guard(lock_);
  auto it = parked_.find(ticket);
  if (it == parked_.end()) return nullptr;
  auto resume = std::move(it->second);
  parked_.erase(it);
  return resume;
}

// Swapped out under the lock and destroyed after it is released, so a destroyed resumption that
// parks or takes again does not deadlock on lock_.
void ParkedResumes::drop_all() {
  std::map<uint64_t, std::function<void()>> gone;
  {
    std::lock_guard guard(lock_);
    dropped_ = true;
    gone.swap(parked_);
  }
}

// The shared_ptr keeps the store alive past the context for whoever still holds a ticket.
std::shared_ptr<ParkedResumes> parked_resumes(asio::execution_context& context) {
  return asio::use_service<ParkedService>(context).parked();
}

}  // namespace vellumin
