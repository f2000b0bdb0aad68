#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include "platform/command_bridge.hpp"
#include "platform/file_system.hpp"
#include "platform/result.hpp"
#include "platform/settings_store.hpp"
#include "platform/sidecar_process.hpp"
#include "platform/task_runtime.hpp"

namespace vellumin {
namespace {

TEST(Utf8Lossy, ReplacesEachMaximalIllFormedSubsequence) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain ascii", "plain ascii"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"\xF0\x9F\x8E\xA5 cam", "\xF0\x9F\x8E\xA5 cam"},
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      // A truncated 3-byte sequence is one replacement, not two.
      {"\xE2\x82" "x", "\xEF\xBF\xBD" "x"},
      // Overlong and surrogate encodings are refused byte by byte.
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"end\xF0\x9F", "end\xEF\xBF\xBD"},
      {"", ""},
  };
  for (auto& c : cases) EXPECT_EQ(utf8_lossy(c.in), c.out) << c.in;
}

TEST(OsErrorText, NamesTheSystemMessageAndCode) {
  EXPECT_EQ(os_error_text(2), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error_text(13), "Permission denied (os error 13)");
}

TEST(EventName, AllowsLettersDigitsAndFourPunctuationMarks) {
  for (auto name : {"capture:start", "rec:stop", "a-b/c_d:9"}) EXPECT_TRUE(check_event_name(name)) << name;
  for (auto name : {"", "rec stop", "rec:stop!", "caf\xC3\xA9"}) EXPECT_FALSE(check_event_name(name)) << name;
}

TEST(JsonStore, ReadsOnlyAJsonObjectAndSavesTheWholeStore) {
  for (auto broken : {"", "not json", "[1,2]", "42", "{\"a\":"}) {
    JsonStore store(broken, nullptr);
    EXPECT_EQ(store.length(), 0u) << broken;
  }
  std::string saved;
  JsonStore store(R"({"hotkeys":{"region":"F1"},"format":"png"})", [&](const std::string& text) -> Status {
    saved = text;
    return {};
  });
  EXPECT_EQ(store.get("format"), Json("png"));
  EXPECT_FALSE(store.get("missing").has_value());
  store.set("showNotifications", true);
  EXPECT_TRUE(store.remove("format"));
  EXPECT_FALSE(store.remove("format"));
  ASSERT_TRUE(store.save());
  Json written = Json::parse(saved);
  EXPECT_EQ(written, Json::parse(R"({"hotkeys":{"region":"F1"},"showNotifications":true})"));
}

TEST(JsonStore, SaveReportsThePersistError) {
  JsonStore store("{}", [](const std::string&) -> Status { return fail("disk full"); });
  auto saved = store.save();
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "disk full");
}

asio::awaitable<std::vector<ProcessEvent>> drain(std::shared_ptr<EventStream> stream) {
  std::vector<ProcessEvent> got;
  while (auto event = co_await stream->recv()) got.push_back(*event);
  co_return got;
}

TEST(EventStream, DeliversInOrderAcrossThreadsUntilFinished) {
  TaskRuntime tasks(2);
  auto stream = std::make_shared<EventStream>();
  auto result = asio::co_spawn(tasks.executor(), drain(stream), asio::use_future);
  std::thread sender([&] {
    for (int i = 0; i < 1000; ++i) {
      stream->push({ProcessEvent::Kind::Stderr, "line " + std::to_string(i) + "\n", 0});
      if (i % 97 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    stream->push({ProcessEvent::Kind::Terminated, {}, 3});
    stream->finish();
  });
  ASSERT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  sender.join();
  auto events = result.get();
  ASSERT_EQ(events.size(), 1001u);
  for (int i = 0; i < 1000; ++i) EXPECT_EQ(events[i].data, "line " + std::to_string(i) + "\n");
  EXPECT_EQ(events.back().kind, ProcessEvent::Kind::Terminated);
  EXPECT_EQ(events.back().code, 3);
}

TEST(EventStream, CloseWakesAWaitingReceiverAndDropsLaterEvents) {
  TaskRuntime tasks(1);
  auto stream = std::make_shared<EventStream>();
  auto result = asio::co_spawn(tasks.executor(), drain(stream), asio::use_future);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  stream->close();
  ASSERT_EQ(result.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_TRUE(result.get().empty());
  stream->push({ProcessEvent::Kind::Stdout, "late\n", 0});
  EXPECT_FALSE(stream->recv_blocking().has_value());
}

TEST(EventStream, AWaitingReceiverHoldsNoThread) {
  // One worker: if the suspended receiver held it, the second task could not run.
  TaskRuntime tasks(1);
  auto stream = std::make_shared<EventStream>();
  auto waiting = asio::co_spawn(tasks.executor(), drain(stream), asio::use_future);
  std::promise<void> ran;
  tasks.spawn([](std::promise<void>& p) -> asio::awaitable<void> {
    p.set_value();
    co_return;
  }(ran));
  EXPECT_EQ(ran.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
  stream->finish();
  EXPECT_EQ(waiting.wait_for(std::chrono::seconds(5)), std::future_status::ready);
}

TEST(TaskRuntime, ContainsAFaultThatAbortsATask) {
  TaskRuntime tasks(1);
  tasks.spawn([]() -> asio::awaitable<void> {
    throw std::runtime_error("task fault");
    co_return;
  }());
  std::promise<void> after;
  tasks.spawn([](std::promise<void>& p) -> asio::awaitable<void> {
    p.set_value();
    co_return;
  }(after));
  EXPECT_EQ(after.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
}

}  // namespace
}  // namespace vellumin
