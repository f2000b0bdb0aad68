/*
 * Tests the POSIX sidecar runner against real child processes. Each spawn gives a ProcessHandle
 * for stdin, kill and pid, and an EventStream. The stream yields stdout and stderr chunks and then
 * one Terminated event with the exit code; after that recv_blocking returns empty. The fixture
 * scripts talker.sh and stubborn.sh answer one-character commands. System tools check argument
 * passing, environment, working directory, descriptor inheritance and large output, and a forked
 * copy of this binary checks that a child dies with its parent.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include <chrono>
#include <thread>

#include "platform/linux/posix_sidecar.hpp"
#include "platform/linux/services.hpp"
#include "services_support.hpp"

namespace vellumin {
namespace {

using Kind = ProcessEvent::Kind;
using testing::fixture;

// Expected events; output events carry code 0.
ProcessEvent out(std::string data) { return {Kind::Stdout, std::move(data), 0}; }
ProcessEvent err(std::string data) { return {Kind::Stderr, std::move(data), 0}; }
ProcessEvent ended(int code) { return {Kind::Terminated, {}, code}; }

Status send(ProcessHandle& child, std::string_view text) {
  return child.write_stdin({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
}

// Collects events until the stream ends after Terminated, so it blocks until the child has exited.
std::vector<ProcessEvent> drain(EventStream& events) {
  std::vector<ProcessEvent> all;
  while (auto event = events.recv_blocking()) all.push_back(*event);
  return all;
}

SpawnedProcess start(const std::filesystem::path& program, std::vector<std::string> args = {},
                     SidecarProcess* runner = nullptr) {
  // A runner of its own is made even when one is passed; the tests go on using what it spawned
  // after it is destroyed on return.
  auto own = make_posix_sidecar();
  SidecarCommand command{program, {}};
  command.args(std::move(args));
  auto spawned = (runner ? runner : own.get())->spawn(command);
  EXPECT_TRUE(spawned) << spawned.error();
  return std::move(*spawned);
}

// Ended: no such process, or a zombie that its (new) parent has not reaped yet.
bool ended_process(pid_t pid) {
  // Signal 0 only checks existence; ESRCH means no such process.
  if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", int(pid));
  FILE* f = std::fopen(path, "r");
  // No stat file means the process is gone.
  if (!f) return true;
  char state = 0;
  // Skips the pid and the parenthesised command name to read the one-letter state; Z is a zombie
  // and X is dead.
  int scanned = std::fscanf(f, "%*d (%*[^)]) %c", &state);
  std::fclose(f);
  return scanned == 1 && (state == 'Z' || state == 'X');
}

// Polls every 10 ms until the process has ended or the limit runs out.
bool gone(pid_t pid, std::chrono::seconds limit = std::chrono::seconds(10)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (ended_process(pid)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(Sidecar, DeliversBothStreamsInOrderThenTheExitCode) {
  auto p = start(fixture("talker.sh"));
  ASSERT_EQ(p.events->recv_blocking(), out("ready\n"));
  ASSERT_TRUE(send(*p.child, "o"));
  ASSERT_EQ(p.events->recv_blocking(), out("to stdout\n"));
  ASSERT_TRUE(send(*p.child, "e"));
  ASSERT_EQ(p.events->recv_blocking(), err("to stderr\n"));
  // "q" alone, without a line end, as the encoder is asked to stop.
  ASSERT_TRUE(send(*p.child, "q"));
  // After "q", talker writes "bye" without a newline and exits with code 3.
  EXPECT_EQ(drain(*p.events), (std::vector{out("bye"), ended(3)}));
}

TEST(Sidecar, ReleasingTheHandleClosesStandardInputOnly) {
  auto p = start(fixture("talker.sh"));
  ASSERT_EQ(p.events->recv_blocking(), out("ready\n"));
  // Releasing the handle closes stdin only. talker sees end of input, reports it on stderr and
  // exits 5, and its events still arrive.
  p.child.reset();
  EXPECT_EQ(drain(*p.events), (std::vector{err("stdin closed\n"), ended(5)}));
}

TEST(Sidecar, KillEndsAProcessThatIgnoresQuitAndWritesAfterwardsFail) {
  auto p = start(fixture("stubborn.sh"));
  ASSERT_EQ(p.events->recv_blocking(), out("started\n"));
  ASSERT_TRUE(send(*p.child, "q"));
  ASSERT_TRUE(p.child->kill());
  // 128 + SIGKILL is 137, the shell-style code for death by that signal.
  EXPECT_EQ(drain(*p.events), (std::vector{ended(128 + SIGKILL)}));
  EXPECT_TRUE(p.child->kill()) << "killing an ended process is no error";
  auto late = send(*p.child, "q");
  ASSERT_FALSE(late);
  // With the child gone, stdin has no reader, so the write reports EPIPE as an error.
  EXPECT_EQ(late.error(), "Broken pipe (os error 32)");
}

TEST(Sidecar, KillRunningEndsEveryLiveChildOfItsRunner) {
  auto runner = make_posix_sidecar();
  auto a = start(fixture("stubborn.sh"), {}, runner.get());
  auto b = start(fixture("stubborn.sh"), {}, runner.get());
  auto other = start(fixture("stubborn.sh"));
  ASSERT_EQ(a.events->recv_blocking(), out("started\n"));
  ASSERT_EQ(b.events->recv_blocking(), out("started\n"));
  ASSERT_EQ(other.events->recv_blocking(), out("started\n"));
  // Ends only the children of this runner: a and b, not other.
  runner->kill_running();
  EXPECT_EQ(drain(*a.events), (std::vector{ended(128 + SIGKILL)}));
  EXPECT_EQ(drain(*b.events), (std::vector{ended(128 + SIGKILL)}));
  // Another runner's children are its own.
  EXPECT_FALSE(ended_process(other.child->pid()));
  ASSERT_TRUE(other.child->kill());
  EXPECT_EQ(drain(*other.events), (std::vector{ended(128 + SIGKILL)}));
}

// Run in a process of its own by the next test: starts a sidecar that only
// SIGKILL ends, says its pid and waits to be killed.
TEST(Sidecar, ParentForTheDeathTest) {
  // The path the pid is written to; without it the test skips, so a normal run does nothing here.
  const char* report = std::getenv("VELLUMIN_SIDECAR_PARENT");
  if (!report) GTEST_SKIP() << "only run by DiesWithAProgramKilledBySigkill";
  auto p = start(fixture("stubborn.sh"));
  ASSERT_EQ(p.events->recv_blocking(), out("started\n"));
  FILE* f = std::fopen(report, "w");
  ASSERT_NE(f, nullptr);
  std::fprintf(f, "%d\n", p.child->pid());
  std::fclose(f);
  // Stays alive holding the sidecar until the other test kills this process.
  std::this_thread::sleep_for(std::chrono::seconds(60));
}

TEST(Sidecar, DiesWithAProgramKilledBySigkill) {
  char folder[] = "/tmp/vellumin-parent-XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  const std::string report = std::string(folder) + "/pid";
  // The child execs this same binary with a filter, so it runs only ParentForTheDeathTest.
  pid_t parent = ::fork();
  if (parent == 0) {
    ::setenv("VELLUMIN_SIDECAR_PARENT", report.c_str(), 1);
    ::execl("/proc/self/exe", "parent", "--gtest_filter=Sidecar.ParentForTheDeathTest", nullptr);
    ::_exit(127);
  }
  ASSERT_GT(parent, 0);
  pid_t sidecar = 0;
  // Waits up to 500 × 20 ms = 10 s for the pid file; a half-written file reads as 0 and is tried
  // again.
  for (int i = 0; i < 500 && sidecar == 0; ++i) {
    if (FILE* f = std::fopen(report.c_str(), "r")) {
      if (std::fscanf(f, "%d", &sidecar) != 1) sidecar = 0;
      std::fclose(f);
    }
    if (sidecar == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_GT(sidecar, 0) << "the parent never started its sidecar";
  ASSERT_EQ(::kill(parent, SIGKILL), 0);
  auto killed = std::chrono::steady_clock::now();
  int status = 0;
  // Reaps the killed parent so that it does not linger as a zombie.
  ASSERT_EQ(::waitpid(parent, &status, 0), parent);
  // The orphan is reparented and reaped by init (or a subreaper); it must go at once.
  EXPECT_TRUE(gone(sidecar, std::chrono::seconds(1)));
  EXPECT_LT(std::chrono::steady_clock::now() - killed, std::chrono::seconds(1));
  std::filesystem::remove_all(folder);
}

TEST(Sidecar, ArgumentsArriveUnchangedWithoutAShell) {
  // Arguments go straight to the program, so spaces, an empty string, quotes and shell characters
  // arrive unchanged. printf reuses its format for each argument, one line per argument.
  auto p = start("/usr/bin/printf", {"[%s]\n", "two words", "", "\"quoted\"", "$HOME;|*"});
  EXPECT_EQ(drain(*p.events), (std::vector{out("[two words]\n"), out("[]\n"), out("[\"quoted\"]\n"),
                                           out("[$HOME;|*]\n"), ended(0)}));
}

TEST(Sidecar, ChildGetsTheProgramsEnvironmentAndWorkingDirectory) {
  ::setenv("VELLUMIN_SIDECAR_PROBE", "seen", 1);
  auto env = start("/usr/bin/printenv", {"VELLUMIN_SIDECAR_PROBE"});
  EXPECT_EQ(drain(*env.events), (std::vector{out("seen\n"), ended(0)}));
  // -P prints the physical path, which is compared with getcwd.
  auto pwd = start("/bin/pwd", {"-P"});
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_EQ(drain(*pwd.events), (std::vector{out(std::string(cwd) + "\n"), ended(0)}));
}

TEST(Sidecar, UnreadOutputNeverStallsTheProcess) {
  // Far more than a pipe holds: a reader that stopped would keep seq waiting.
  auto p = start("/usr/bin/seq", {"1", "200000"});
  // The child must exit before anything is read, so output must be drained by the runner, not by
  // this test.
  ASSERT_TRUE(gone(p.child->pid()));
  auto all = drain(*p.events);
  // 200,000 lines plus Terminated gives 200,001 events, one per line.
  ASSERT_EQ(all.size(), 200001u);
  EXPECT_EQ(all.front(), out("1\n"));
  EXPECT_EQ(all[199999], out("200000\n"));
  EXPECT_EQ(all.back(), ended(0));
}

TEST(Sidecar, ChildDoesNotInheritOurDescriptors) {
  int fds[2];
  // Left open on purpose for the listing below.
  ASSERT_EQ(::pipe(fds), 0);  // deliberately without close-on-exec
  auto p = start("/bin/ls", {"/proc/self/fd"});
  std::string listing;
  for (auto& event : drain(*p.events))
    if (event.kind == Kind::Stdout) listing += event.data;
  ::close(fds[0]);
  ::close(fds[1]);
  // 0, 1, 2 and the folder ls itself opened.
  EXPECT_EQ(listing, "0\n1\n2\n3\n");
}

TEST(Sidecar, StartErrors) {
  // An empty folder has no parent, so command fails before any spawn.
  auto none = make_posix_sidecar_in({});
  auto command = none->command("ffmpeg");
  ASSERT_FALSE(command);
  EXPECT_EQ(command.error(), "current executable path has no parent");

  // command only joins the folder and the name; the missing file shows up at spawn.
  auto runner = make_posix_sidecar_in("/nonexistent-folder");
  auto missing = runner->command("ffmpeg");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->program, "/nonexistent-folder/ffmpeg");
  auto spawned = runner->spawn(*missing);
  ASSERT_FALSE(spawned);
  EXPECT_EQ(spawned.error(), "No such file or directory (os error 2)");
}

TEST(Sidecar, FindsTheEncoderBesideTheRunningExecutable) {
  auto command = make_posix_sidecar()->command("ffmpeg");
  ASSERT_TRUE(command);
  char self[4096];
  // readlink does not add a terminator, hence room for one byte and self[n] = 0.
  ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = 0;
  EXPECT_EQ(command->program, std::filesystem::path(self).parent_path() / "ffmpeg");
}

}  // namespace
}  // namespace vellumin
