// The single-instance guard: two guards in one process stand for two launches.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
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

// Each test gets a fresh scratch folder, and every call to guard() builds a new guard on the same
// base path in it, so two guards act as two launches of one program.
class SingleInstance : public ::testing::Test {
 protected:
  // Declared before folder because members are initialised in declaration order, and folder is
  // taken from scratch.path().
  testing::ScratchFolder scratch{"shell-guard"};

  std::unique_ptr<SingleInstanceGuard> guard() {
    auto base = folder / "org.example.app";
    // The base is captured by value, so the guard keeps its own copy; the socket shows up as the
    // base name plus ".sock", as the stat checks below confirm.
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
  // A true result means this guard won, and later launches reach it through this callback as their
  // argument list and working folder.
  ASSERT_EQ(first->acquire([&](std::vector<std::string> args, std::string cwd) {
    heard = Notice{std::move(args), std::move(cwd)};
  }), Result<bool>(true));

  struct stat info{};
  ASSERT_EQ(::stat((folder / "org.example.app.sock").c_str(), &info), 0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
  // Masking with 0777 keeps only the permission bits, and 0600 leaves the socket to its owner
  // alone.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  auto second = guard();
  bool second_called = false;
  // A false result means the launch handed itself to the first instance, so its own callback must
  // never run.
  ASSERT_EQ(second->acquire([&](auto, auto) { second_called = true; }), Result<bool>(false));
  // The first instance hears the notice only while the main loop runs, which is why the loop is
  // pumped until it arrives.
  ASSERT_TRUE(testing::pump_until([&] { return heard.has_value(); }));
  EXPECT_FALSE(second_called);
  ASSERT_FALSE(heard->args.empty());
  // The first argument is the path of the running test binary, so its file name is the test
  // executable's.
  EXPECT_EQ(fs::path(heard->args.front()).filename(), "vellumin_x11_tests");
  EXPECT_EQ(heard->cwd, fs::current_path().string());

  // Each later launch is heard, one notice each.
  heard.reset();
  // The temporary guard is destroyed at the end of this statement, yet its launch must still
  // produce one more notice.
  ASSERT_EQ(guard()->acquire([](auto, auto) {}), Result<bool>(false));
  EXPECT_TRUE(testing::pump_until([&] { return heard.has_value(); }));
}

TEST_F(SingleInstance, TheLockGoesWithTheFirstInstance) {
  auto first = guard();
  ASSERT_EQ(first->acquire([](auto, auto) {}), Result<bool>(true));
  // Destroying the first guard releases the lock, so the next acquire wins again.
  first.reset();
  EXPECT_EQ(guard()->acquire([](auto, auto) {}), Result<bool>(true));

  // What an instance that crashed leaves behind is taken over.
  std::ofstream(folder / "org.example.app.sock") << "stale";
  // A plain file left at the socket path does not block the new instance: it is replaced by a real
  // socket.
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
  // The lock stays held while the socket file is gone, so a second launch can neither win nor
  // connect, and it gets an error.
  fs::remove(folder / "org.example.app.sock");
  auto second = guard();
  auto result = second->acquire([](auto, auto) {});
  ASSERT_FALSE(result.has_value());
  EXPECT_NE(result.error().find("does not answer"), std::string::npos) << result.error();
}

TEST_F(SingleInstance, RefusesASocketPathTheSystemCannotHold) {
  // The folder plus 120 characters is longer than the 108-byte sun_path field of a Linux
  // sockaddr_un.
  auto base = folder / std::string(120, 'x');
  auto guarded = make_unix_single_instance([base]() -> Result<fs::path> { return base; });
  auto result = guarded->acquire([](auto, auto) {});
  ASSERT_FALSE(result.has_value());
  EXPECT_NE(result.error().find("too long"), std::string::npos) << result.error();
}

TEST_F(SingleInstance, AFirstInstanceThatTakesNoLaunchesHoldsNoneForGood) {
  // The first never runs its main loop here, as when it is stopped: its
  // queue fills, and a launch after that ends with a reason instead of waiting.
  auto first = guard();
  std::vector<Notice> heard;
  ASSERT_EQ(first->acquire([&](std::vector<std::string> args, std::string cwd) {
    heard.push_back({std::move(args), std::move(cwd)});
  }), Result<bool>(true));
  size_t queued = 0;
  // The loop stops at the first acquire that is not false, or after 64 launches; queued counts the
  // launches handed over before the queue filled.
  Result<bool> later = false;
  while (queued < 64 && (later = guard()->acquire([](auto, auto) {})) == Result<bool>(false)) ++queued;
  // If all 64 launches were queued, later still holds false and this assertion fails.
  ASSERT_FALSE(later.has_value()) << "every launch was queued";
  EXPECT_NE(later.error().find("does not answer"), std::string::npos) << later.error();
  EXPECT_GT(queued, 0u);
  // Once it runs again, it hears each launch that was queued.
  EXPECT_TRUE(testing::pump_until([&] { return heard.size() == queued; }));
}

// $XDG_RUNTIME_DIR and $TMPDIR for one test.
class Environment {
 public:
  // Each variable's earlier value is saved, or nullopt if it was unset, before it is set or unset;
  // the names are kept as pointers, so they must outlive this object.
  explicit Environment(std::vector<std::pair<const char*, std::optional<std::string>>> values) {
    for (auto& [name, value] : values) {
      const char* old = std::getenv(name);
      saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
      if (value) ::setenv(name, value->c_str(), 1);
      else ::unsetenv(name);
    }
  }
  // Restores every saved variable, unsetting any that had no value before.
  ~Environment() {
    for (auto& [name, value] : saved_) {
      if (value) ::setenv(name, value->c_str(), 1);
      else ::unsetenv(name);
    }
  }

 private:
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

TEST_F(SingleInstance, ASocketPathTooLongForTheSystemGoesToAShorterPlace) {
  auto runtime = folder / "runtime";
  auto deep = folder / std::string(100, 'r');
  auto temp = folder / "tmp";
  auto deep_temp = folder / std::string(100, 't');
  for (auto& made : {runtime, deep, temp, deep_temp}) fs::create_directories(made);
  ::chmod(runtime.c_str(), 0700);
  ::chmod(deep.c_str(), 0700);
  const std::string uid = std::to_string(::getuid());
  const auto in_tmp = fs::path("/tmp") / ("vellumin-" + uid) / "org.example.app";
  // Case one uses the short runtime folder as is. In case two, the runtime path is 100 characters
  // deep, so the base moves under TMPDIR/vellumin-<uid>. In case three both are deep, so it moves
  // under /tmp/vellumin-<uid>.
  struct Case {
    fs::path runtime, temp, base;
  } cases[] = {
      {runtime, temp, runtime / "org.example.app"},
      {deep, temp, temp / ("vellumin-" + uid) / "org.example.app"},
      {deep, deep_temp, in_tmp},
  };
  for (const auto& c : cases) {
    // Scoped to a single iteration, so both variables are restored before the next case.
    Environment environment({{"XDG_RUNTIME_DIR", c.runtime.string()}, {"TMPDIR", c.temp.string()}});
    auto base = single_instance_base("org.example.app");
    ASSERT_TRUE(base.has_value()) << base.error();
    EXPECT_EQ(*base, c.base);
    auto guarded = make_unix_single_instance([&]() -> Result<fs::path> { return *base; });
    EXPECT_EQ(guarded->acquire([](auto, auto) {}), Result<bool>(true)) << *base;
  }
}

}  // namespace
}  // namespace vellumin
