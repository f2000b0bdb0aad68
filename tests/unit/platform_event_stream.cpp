// A standard header before asio: the include order in which asio, left to
// itself, allocates coroutine frames with aligned_alloc, while files that
// include asio first use operator new and delete. Both orders must agree.
#include <cstdlib>

#include <asio/detail/config.hpp>

#include <future>

#include <gtest/gtest.h>

#include "platform/sidecar_process.hpp"
#include "platform/task_runtime.hpp"

namespace vellumin {
namespace {

TEST(AsioAllocation, DoesNotDependOnIncludeOrder) {
#if defined(ASIO_HAS_STD_ALIGNED_ALLOC)
  ADD_FAILURE() << "this file would allocate with aligned_alloc, event_stream.cpp frees with "
                   "operator delete";
#endif
}

// A frame made in this file is finished and freed inside event_stream.cpp's
// recv() and collect_output(); under a sanitizer a mismatch shows here.
TEST(AsioAllocation, FramesCrossFilesSafely) {
  TaskRuntime tasks(1);
  auto stream = std::make_shared<EventStream>();
  std::promise<int> done;
  tasks.spawn([](std::shared_ptr<EventStream> s, std::promise<int>& p) -> asio::awaitable<void> {
    int n = 0;
    while (auto event = co_await s->recv()) n += event->kind == ProcessEvent::Kind::Stderr;
    p.set_value(n);
  }(stream, done));
  for (int i = 0; i < 3; ++i) stream->push({ProcessEvent::Kind::Stderr, "x\n", 0});
  stream->finish();
  auto got = done.get_future();
  ASSERT_EQ(got.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(got.get(), 3);
}

}  // namespace
}  // namespace vellumin
