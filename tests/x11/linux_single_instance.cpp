// The single-instance guard: two guards in one process stand for two launches.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/unix_single_instance.hpp"
#include "scratch_folder.hpp"
#include "services_support.hpp"

namespace vellumin {
namespace {

namespace fs = std::filesystem;

class SingleInstance : public ::testing::Test {
 protected:
  testing::ScratchFolder scratch{"shell-guard"};

  std::unique_ptr<SingleInstanceGuard> guard() {
    auto base = folder / "org.example.app";
    return make_unix_single_instance([base]() -> Result<fs::path> { return base; });
  }

  fs::path folder = scratch.path();
};

struct Notice {
  std::vector<std::string> args;
  std::string cwd;
};

TEST_F(SingleInstance, ALaterLaunchHandsItsArgumentsAndFolderToTheFirst) {
  auto first = guard();
  std::optional<Notice> heard;
  ASSERT_EQ(first->acquire([&](std::vector<std::string> args, std::string cwd) {
    heard = Notice{std::move(args), std::move(cwd)};
  }), Result<bool>(true));

  struct stat info{};
  ASSERT_EQ(::stat((folder / "org.example.app.sock").c_str(), &info), 0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  auto second = guard();
  bool second_called = false;
  ASSERT_EQ(second->acquire([&](auto, auto) { second_called = true; }), Result<bool>(false));
  ASSERT_TRUE(testing::pump_until([&] { return heard.has_value(); }));
  EXPECT_FALSE(second_called);
  ASSERT_FALSE(heard->args.empty());
  EXPECT_EQ(fs::path(heard->args.front()).filename(), "vellumin_x11_tests");
  EXPECT_EQ(heard->cwd, fs::current_path().string());

  // Each later launch is heard, one notice each.
  heard.reset();
  ASSERT_EQ(guard()->acquire([](auto, auto) {}), Result<bool>(false));
  EXPECT_TRUE(testing::pump_until([&] { return heard.has_value(); }));
}

TEST_F(SingleInstance, TheLockGoesWithTheFirstInstance) {
  auto first = guard();
  ASSERT_EQ(first->acquire([](auto, auto) {}), Result<bool>(true));
  first.reset();
  EXPECT_EQ(guard()->acquire([](auto, auto) {}), Result<bool>(true));

  // What an instance that crashed leaves behind is taken over.
  std::ofstream(folder / "org.example.app.sock") << "stale";
  auto next = guard();
  ASSERT_EQ(next->acquire([](auto, auto) {}), Result<bool>(true));
  struct stat info{};
  ASSERT_EQ(::stat((folder / "org.example.app.sock").c_str(), &info), 0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
}

TEST_F(SingleInstance, AFirstInstanceThatDoesNotListenIsReported) {
  // The lock is held but nobody answers on the socket.
  auto first = guard();
  ASSERT_EQ(first->acquire([](auto, auto) {}), Result<bool>(true));
  fs::remove(folder / "org.example.app.sock");
  auto second = guard();
  auto result = second->acquire([](auto, auto) {});
  ASSERT_FALSE(result.has_value());
  EXPECT_NE(result.error().find("does not answer"), std::string::npos) << result.error();
}

TEST_F(SingleInstance, RefusesASocketPathTheSystemCannotHold) {
  auto base = folder / std::string(120, 'x');
  auto guarded = make_unix_single_instance([base]() -> Result<fs::path> { return base; });
  auto result = guarded->acquire([](auto, auto) {});
  ASSERT_FALSE(result.has_value());
  EXPECT_NE(result.error().find("too long"), std::string::npos) << result.error();
}

}  // namespace
}  // namespace vellumin
