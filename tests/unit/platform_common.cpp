/*
 * Tests the shared platform helpers: UTF-8 repair, OS error text, event-name checks, and the
 * depth-bounded JSON parser. It also covers the settings JsonStore with its size and depth limits,
 * store-name validation, EventStream delivery across threads, and TaskRuntime's handling of
 * shutdown and faulting tasks. The asynchronous tests spawn coroutines on a TaskRuntime executor
 * with use_future and wait with a timeout, so a hang fails the test instead of blocking the run.
 */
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
#include "platform/memory/memory_platform.hpp"
#include "platform/task_runtime.hpp"

namespace vellumin {
namespace {

// Each maximal ill-formed subsequence becomes one U+FFFD. E2 82 is a valid but unfinished prefix,
// so it is one replacement. C0 can never start a sequence, and after ED a byte of A0 or above is
// not allowed, so those bytes are replaced one by one. F4 90 exceeds U+10FFFF, so four
// replacements. A cut-off F0 9F at the end is one.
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
  // The format is the system message for the code, then "(os error N)" with the number.
  EXPECT_EQ(os_error_text(2), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error_text(13), "Permission denied (os error 13)");
}

TEST(EventName, AllowsLettersDigitsAndFourPunctuationMarks) {
  // Only ASCII letters, digits and the marks -, /, _ and : are allowed. An empty name, a space,
  // '!' or any non-ASCII byte fails.
  for (auto name : {"capture:start", "rec:stop", "a-b/c_d:9"}) EXPECT_TRUE(check_event_name(name)) << name;
  for (auto name : {"", "rec stop", "rec:stop!", "caf\xC3\xA9"}) EXPECT_FALSE(check_event_name(name)) << name;
}

// Wraps inner in depth matching brackets: nested(3) is "[[[0]]]".
std::string nested(size_t depth, std::string_view inner = "0") {
  return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

// Each accepted text must equal the library's own parse, including the duplicate key "b", the
// largest 64-bit unsigned number with blanks around it, and nesting exactly at kMaxJsonDepth.
TEST(ParseJson, BuildsWhatTheLibraryWouldUpToTheDepthLimit) {
  // kMaxJsonDepth objects of the form {"k": ... } around a 1, to check that objects count toward
  // depth just as arrays do.
  const std::string objects = [] {
    std::string text;
    for (size_t i = 0; i < kMaxJsonDepth; ++i) text += "{\"k\":";
    return text + "1" + std::string(kMaxJsonDepth, '}');
  }();
  for (const std::string& text : {std::string(R"({"b":[1,-2,3.5,true,null,"t\u00e9\n"],"a":{"b":{},"c":[]},"b":2})"),
                                  std::string(R"("just a string")"), std::string(" 18446744073709551615 "),
                                  std::string(R"([{"x":"one"},{"x":"two"},"three"])"), nested(kMaxJsonDepth),
                                  objects}) {
    auto parsed = parse_json(text);
    ASSERT_TRUE(parsed.has_value()) << text;
    EXPECT_EQ(*parsed, Json::parse(text)) << text;
  }
}

// Strings of 70000 and 100000 characters sit as whole texts, values, keys and array items, with
// escapes, raw UTF-8 and backslash runs inside, and all must match the library's result.
TEST(ParseJson, LongStringsComeOutWholeWhereverTheyStand) {
  const std::string a(70000, 'A'), b(100000, 'b');
  const std::string cases[] = {
      "\"" + a + "\"",
      R"({"cmd":"save_base64","args":{"path":"/tmp/x","b64":")" + a + R"("}})",
      R"({")" + b + R"(":")" + a + R"(","k":")" + b + R"("})",
      R"(["short",")" + a + R"(",{"x":")" + b + R"(","y":"z"},")" + a + R"("])",
      // Long literals the parser must read itself: escapes, quotes and backslashes inside, non-ASCII.
      R"([")" + a + R"(\")" + b + R"(",")" + a + R"(\\",")" + b + "\u00e9" + a + R"(","\\\"",")" + a + R"("])",
      "[\"" + a + "\xC3\xA9\",\"" + b + "\"]",
  };
  for (const auto& text : cases) {
    auto parsed = parse_json(text);
    ASSERT_TRUE(parsed.has_value()) << text.substr(0, 60);
    EXPECT_TRUE(*parsed == Json::parse(text)) << text.substr(0, 60);
    // Taking the text over gives the same value.
    auto taken = parse_json(std::string(text));
    ASSERT_TRUE(taken.has_value()) << text.substr(0, 60);
    EXPECT_TRUE(*taken == *parsed) << text.substr(0, 60);
  }
  // Broken texts stay broken.
  for (const std::string& text : {"[\"" + a + "\" \"" + b + "\"]", "[\"" + a + "\x01\"]", "{\"" + a + "\"}",
                                  "[\"" + a + "\"", "\"" + a}) {
    auto parsed = parse_json(text);
    ASSERT_FALSE(parsed.has_value()) << text.size();
    EXPECT_EQ(parsed.error(), JsonRefusal::NotJson) << text.size();
  }
}

// One level past the limit is TooDeep, and an enclosing object counts as a level. 60000 unclosed
// '[' is also TooDeep, not NotJson, so depth is refused while reading, before the missing closers
// are seen. Text with an embedded NUL is NotJson even when the part before it is valid.
TEST(ParseJson, RefusesTooDeepAndBrokenTexts) {
  struct Case {
    std::string text;
    JsonRefusal refusal;
  } cases[] = {
      {nested(kMaxJsonDepth + 1), JsonRefusal::TooDeep},
      {"{\"a\":" + nested(kMaxJsonDepth) + "}", JsonRefusal::TooDeep},
      // The depth that crashed the library's own copy, and one left open.
      {"{\"recorder\":" + nested(60000) + ",\"hotkeys\":{}}", JsonRefusal::TooDeep},
      {std::string(60000, '['), JsonRefusal::TooDeep},
      {"", JsonRefusal::NotJson},
      {"{\"a\":", JsonRefusal::NotJson},
      {"[1] 2", JsonRefusal::NotJson},
      {"{'a':1}", JsonRefusal::NotJson},
      // The parser alone stops at a NUL byte, taking what came before for the whole text.
      {std::string("123\0", 4), JsonRefusal::NotJson},
      {std::string("{\"cmd\":\"echo\"}\0{junk", 20), JsonRefusal::NotJson},
      {std::string("[\"a\0b\"]", 7), JsonRefusal::NotJson},
      {"\"" + std::string(70000, 'A') + std::string("\"\0[", 3), JsonRefusal::NotJson},
  };
  for (const auto& c : cases) {
    auto parsed = parse_json(c.text);
    ASSERT_FALSE(parsed.has_value()) << c.text.substr(0, 40);
    EXPECT_EQ(parsed.error(), c.refusal) << c.text.substr(0, 40);
  }
}

// Any text that is not a JSON object, including a valid object followed by a NUL and junk, leaves
// the store empty. A null persist callback is passed because save is never called on those stores.
TEST(JsonStore, ReadsOnlyAJsonObjectAndSavesTheWholeStore) {
  for (std::string_view broken : {std::string_view(""), std::string_view("not json"), std::string_view("[1,2]"),
                                   std::string_view("42"), std::string_view("{\"a\":"),
                                   std::string_view("{\"format\":\"png\"}\0garbage", 24)}) {
    JsonStore store("settings.json", broken, nullptr);
    EXPECT_EQ(store.length(), 0u) << broken;
  }
  std::string saved;
  JsonStore store("settings.json", R"({"hotkeys":{"region":"F1"},"format":"png"})", [&](const std::string& text) -> Status {
    saved = text;
    return {};
  });
  EXPECT_EQ(store.get("format"), Json("png"));
  EXPECT_FALSE(store.get("missing").has_value());
  store.set("showNotifications", true);
  // remove reports whether the key was there: true the first time, false once it is gone.
  EXPECT_TRUE(store.remove("format"));
  EXPECT_FALSE(store.remove("format"));
  ASSERT_TRUE(store.save());
  // The written text is compared after parsing, so key order and spacing don't matter, only that
  // the whole store is saved with the set and remove applied.
  Json written = Json::parse(saved);
  EXPECT_EQ(written, Json::parse(R"({"hotkeys":{"region":"F1"},"showNotifications":true})"));
}

TEST(JsonStore, SaveReportsThePersistError) {
  // The persist callback's error text comes back from save unchanged.
  JsonStore store("settings.json", "{}", [](const std::string&) -> Status { return fail("disk full"); });
  auto saved = store.save();
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "disk full");
}

TEST(JsonStore, ATextTooDeepOrTooLargeIsReadAsEmptyWithOneLine) {
  const std::string large = R"({"format":")" + std::string(kMaxSettingsBytes, 'x') + R"("})";
  struct Case {
    std::string text, line;
  } cases[] = {
      {"{\"recorder\":" + nested(60000) + ",\"hotkeys\":{}}",
       "[settings] settings.json nests deeper than 128 levels; it is read as empty\n"},
      {large, "[settings] settings.json is larger than 1 MiB; it is read as empty\n"},
      // Broken or not an object: empty, and said.
      {"{\"a\":", "[settings] settings.json is not valid JSON; it is read as empty\n"},
      {"[1]", "[settings] settings.json holds array, not a JSON object; it is read as empty\n"},
  };
  // Each refusal writes exactly one "[settings]" line to stderr, naming the store and the reason,
  // and leaves the store empty.
  for (const auto& c : cases) {
    ::testing::internal::CaptureStderr();
    JsonStore store("settings.json", c.text, nullptr);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.line);
    EXPECT_EQ(store.length(), 0u);
  }
  // Just under the limit is read.
  const std::string fits = R"({"format":")" + std::string(kMaxSettingsBytes - 13, 'x') + R"("})";
  ASSERT_EQ(fits.size(), kMaxSettingsBytes);
  EXPECT_EQ(JsonStore("settings.json", fits, nullptr).length(), 1u);
}

// save measures the serialized store before calling persist, so a value that would push it past
// the limit is refused and nothing is written.
TEST(JsonStore, DoesNotWriteWhatItWouldNotRead) {
  int writes = 0;
  JsonStore store("settings.json", "{}", [&](const std::string&) -> Status {
    ++writes;
    return {};
  });
  store.set("format", std::string(kMaxSettingsBytes, 'x'));
  auto saved = store.save();
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "cannot save settings.json: the settings would be larger than 1 MiB");
  EXPECT_EQ(writes, 0);
}

// Collects events until recv yields an empty result, which happens once the stream is finished or
// closed.
asio::awaitable<std::vector<ProcessEvent>> drain(std::shared_ptr<EventStream> stream) {
  std::vector<ProcessEvent> got;
  while (auto event = co_await stream->recv()) got.push_back(*event);
  co_return got;
}

// Names are relative paths whose segments are never empty, "." or "..". "..json" passes because
// only a whole segment of ".." is refused. A leading or doubled slash, or a trailing slash, fails.
TEST(StoreNames, StayInsideTheSettingsFolder) {
  struct Case {
    const char* name;
    bool valid;
  } cases[] = {
      {"settings.json", true}, {"sub/settings.json", true}, {".hidden.json", true}, {"..json", true},
      {"", false},             {"/etc/passwd", false},      {"../settings.json", false},
      {"a/../../b", false},    {"a//b", false},             {"./settings.json", false},
      {"a/", false},           {"..", false},
  };
  for (const auto& c : cases) EXPECT_EQ(valid_store_name(c.name), c.valid) << c.name;
}

// Two workers receive while a separate thread pushes. The pauses every 97 events make the receiver
// wait on an empty stream mid-run. finish after the Terminated event ends drain, giving 1000 lines
// plus one.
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

// close wakes the suspended receiver with no events. A push after close is dropped, so the
// blocking receive then finds nothing.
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

// A step still running as its platform goes down finishes first, with every
// service it reaches still there.
TEST(TaskRuntime, AStepRunningAsThePlatformGoesDownStillReachesItsServices) {
  // Atomic because the flag is written on a worker thread and read here after the platform is
  // gone.
  std::atomic<bool> reached{false};
  {
    MemoryPlatform p;
    std::promise<void> started;
    p.tasks().spawn([](MemoryPlatform& p, std::promise<void>& started, std::atomic<bool>& reached) -> asio::awaitable<void> {
      started.set_value();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      p.runtime().run_on_main_loop([] {});
      reached = true;
      co_return;
    }(p, started, reached));
    // The block's end destroys the platform only after the step has started, so the destructor
    // begins while the step is still sleeping and must wait for it to finish its main-loop call.
    started.get_future().wait();
  }
  EXPECT_TRUE(reached);
}

// Checks that a receiver suspended in recv does not occupy the single worker thread.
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

// With one worker, the second task can run only if the exception thrown by the first is contained
// instead of ending the worker.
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
