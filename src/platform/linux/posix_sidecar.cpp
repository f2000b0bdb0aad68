// Sidecar processes: fork and exec with three pipes, one reader thread per
// process that turns both output streams into line events and then reaps it.
//
// Exit codes: a normal exit gives its status; a death by signal gives
// 128 + the signal number (SIGKILL from kill(): 137), as a shell reports it.
//
// No encoder outlives the program: kill_running() is called on every
// orderly way out, and a program that dies any other way (kill -9, a crash)
// takes its children along through the parent-death signal set between fork
// and exec. The encoder ignores SIGPIPE, so the closed output pipes alone
// would leave it grabbing the screen.
#include "platform/linux/posix_sidecar.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <mutex>
#include <set>
#include <thread>

#include "platform/linux/services.hpp"

extern char** environ;

namespace vellumin {
namespace {

// A child until it has been reaped. kill() and the reaper share the lock, so a
// signal never reaches a recycled pid.
struct Child {
  pid_t pid = -1;
  std::mutex lock;
  bool reaped = false;

  Status signal_kill() {
    std::lock_guard guard(lock);
    if (reaped) return {};
    if (::kill(pid, SIGKILL) != 0 && errno != ESRCH) return fail(os_error_text(errno));
    return {};
  }
};

// The children one runner started, until each is reaped. Shared with the
// reader threads, which may outlive the runner.
struct LiveChildren {
  std::mutex lock;
  std::set<std::shared_ptr<Child>> children;

  void erase(const std::shared_ptr<Child>& child) {
    std::lock_guard guard(lock);
    children.erase(child);
  }
};

// Reaps the child under its lock, so no kill can reach a recycled pid, and
// takes it off the live list; waitpid's answer, its status in `status`.
pid_t reap(LiveChildren& live, const std::shared_ptr<Child>& child, int& status) {
  pid_t reaped;
  {
    std::lock_guard guard(child->lock);
    do reaped = ::waitpid(child->pid, &status, 0);
    while (reaped < 0 && errno == EINTR);
    child->reaped = true;
  }
  live.erase(child);
  return reaped;
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

class PosixProcessHandle : public ProcessHandle {
 public:
  PosixProcessHandle(std::shared_ptr<Child> child, int stdin_fd)
      : child_(std::move(child)), stdin_fd_(stdin_fd) {}
  ~PosixProcessHandle() override { close_fd(stdin_fd_); }

  int pid() const override { return child_->pid; }

  Status write_stdin(std::span<const uint8_t> bytes) override {
    std::lock_guard guard(write_lock_);
    if (stdin_fd_ < 0) return fail(os_error_text(EBADF));
    const uint8_t* data = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
      // SIGPIPE is ignored in this process, so a reader that has gone gives EPIPE.
      ssize_t n = ::write(stdin_fd_, data, left);
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail(os_error_text(errno));
      }
      data += n;
      left -= size_t(n);
    }
    return {};
  }

  Status kill() override { return child_->signal_kill(); }

 private:
  std::shared_ptr<Child> child_;
  std::mutex write_lock_;
  int stdin_fd_;
};

// Splits one stream into lines, each with its "\n"; the rest at the end is a line too.
struct LineSplitter {
  ProcessEvent::Kind kind;
  std::string pending;

  void feed(const char* data, size_t size, EventStream& events) {
    size_t start = 0;
    for (size_t i = 0; i < size; ++i) {
      if (data[i] != '\n') continue;
      pending.append(data + start, i + 1 - start);
      events.push({kind, std::move(pending), 0});
      pending.clear();
      start = i + 1;
    }
    pending.append(data + start, size - start);
  }
  void end(EventStream& events) {
    if (!pending.empty()) events.push({kind, std::move(pending), 0});
    pending.clear();
  }
};

int exit_code(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Reads both streams until each ends, then reaps the child and ends the stream.
void pump(std::shared_ptr<LiveChildren> live, std::shared_ptr<Child> child, std::shared_ptr<EventStream> events,
          int out_fd, int err_fd) {
  std::array<LineSplitter, 2> splitters{LineSplitter{ProcessEvent::Kind::Stdout, {}},
                                        LineSplitter{ProcessEvent::Kind::Stderr, {}}};
  std::array<int, 2> fds{out_fd, err_fd};
  char buffer[1 << 16];
  while (fds[0] >= 0 || fds[1] >= 0) {
    pollfd polled[2];
    nfds_t count = 0;
    int which[2];
    for (int i = 0; i < 2; ++i) {
      if (fds[i] < 0) continue;
      polled[count] = {fds[i], POLLIN, 0};
      which[count++] = i;
    }
    if (::poll(polled, count, -1) < 0) {
      if (errno == EINTR) continue;
      events->push({ProcessEvent::Kind::Error, os_error_text(errno), 0});
      break;
    }
    for (nfds_t p = 0; p < count; ++p) {
      if (!(polled[p].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      int i = which[p];
      ssize_t n = ::read(fds[i], buffer, sizeof buffer);
      if (n > 0) {
        splitters[i].feed(buffer, size_t(n), *events);
        continue;
      }
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n < 0) events->push({ProcessEvent::Kind::Error, os_error_text(errno), 0});
      splitters[i].end(*events);
      close_fd(fds[i]);
    }
  }
  for (int i = 0; i < 2; ++i) {
    splitters[i].end(*events);
    close_fd(fds[i]);
  }

  // Wait without reaping, so kill() cannot hit a recycled pid, then reap under the lock.
  siginfo_t info{};
  while (::waitid(P_PID, id_t(child->pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
  int status = 0;
  pid_t reaped = reap(*live, child, status);
  if (reaped < 0) events->push({ProcessEvent::Kind::Error, os_error_text(errno), 0});
  events->push({ProcessEvent::Kind::Terminated, {}, reaped < 0 ? -1 : exit_code(status)});
  events->finish();
}

// What the forked child needs, made ready before the fork.
struct ChildSetup {
  const char* program;
  char* const* argv;
  char* const* envp;
  pid_t parent;
  int stdin_fd, stdout_fd, stderr_fd, report_fd;
};

// In the forked child: only async-signal-safe calls. The parent-death signal
// comes when the thread that forked ends; commands start sidecars from the
// main loop and the task runtime's workers, which live as long as the program.
[[noreturn]] void report_and_exit(int report_fd, int code) {
  (void)!::write(report_fd, &code, sizeof code);
  ::_exit(127);
}

[[noreturn]] void exec_child(const ChildSetup& s) {
  auto die = [&](int code) { report_and_exit(s.report_fd, code); };
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) die(errno);
  // The parent may have died before the signal was armed.
  if (::getppid() != s.parent) ::_exit(127);
  if (::dup2(s.stdin_fd, STDIN_FILENO) < 0 || ::dup2(s.stdout_fd, STDOUT_FILENO) < 0 ||
      ::dup2(s.stderr_fd, STDERR_FILENO) < 0)
    die(errno);
  // Whatever else the program has open (GTK, X, D-Bus) stays with it; the
  // report pipe closes itself at exec.
  const unsigned report = unsigned(s.report_fd);
  if (report > 3) ::close_range(3, report - 1, 0);
  ::close_range(report + 1, ~0u, 0);
  // SIGPIPE is ignored in the program, and an ignored signal stays ignored across exec.
  struct sigaction dfl{};
  dfl.sa_handler = SIG_DFL;
  ::sigaction(SIGPIPE, &dfl, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(s.program, s.argv, s.envp);
  report_and_exit(s.report_fd, errno);
}

// 0 once the child has exec'd (the report pipe closed empty), else its errno.
int exec_failure(int report_fd) {
  int code = 0;
  for (;;) {
    ssize_t n = ::read(report_fd, &code, sizeof code);
    if (n < 0 && errno == EINTR) continue;
    return n == ssize_t(sizeof code) ? code : 0;
  }
}

class PosixSidecar : public SidecarProcess {
 public:
  explicit PosixSidecar(std::filesystem::path dir) : dir_(std::move(dir)) {
    // A write to an encoder that has gone answers EPIPE instead of killing us.
    static std::once_flag once;
    std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
  }

  Result<SidecarCommand> command(std::string_view name) override {
    if (dir_.empty()) return fail("current executable path has no parent");
    SidecarCommand command;
    command.program = dir_ / std::string(name);
    return command;
  }

  Result<SpawnedProcess> spawn(const SidecarCommand& command) override {
    int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1}, exec_report[2] = {-1, -1};
    auto close_all = [&] {
      for (int* p : {in, out, err, exec_report}) {
        close_fd(p[0]);
        close_fd(p[1]);
      }
    };
    // Close-on-exec everywhere: a second encoder must not hold the first one's stdin open.
    // The report pipe closes at a successful exec and carries errno when exec fails.
    for (int* p : {in, out, err, exec_report}) {
      if (::pipe2(p, O_CLOEXEC) != 0) {
        int code = errno;
        close_all();
        return fail(os_error_text(code));
      }
    }
    // The child's ends go to 0, 1 and 2; none of them may already be one of those.
    for (int* fd : {&in[0], &out[1], &err[1], &exec_report[1]}) {
      if (*fd > STDERR_FILENO) continue;
      int moved = ::fcntl(*fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
      if (moved < 0) {
        int code = errno;
        close_all();
        return fail(os_error_text(code));
      }
      ::close(*fd);
      *fd = moved;
    }

    // Everything the child needs is made before the fork: between fork and
    // exec only async-signal-safe calls are allowed in a threaded program.
    std::vector<std::string> strings;
    strings.reserve(command.arguments.size() + 1);
    strings.push_back(command.program.string());
    for (auto& argument : command.arguments) strings.push_back(argument);
    std::vector<char*> argv;
    for (auto& s : strings) argv.push_back(s.data());
    argv.push_back(nullptr);
    const ChildSetup setup{command.program.c_str(), argv.data(), environ, ::getpid(),
                           in[0],  out[1], err[1], exec_report[1]};

    auto child = std::make_shared<Child>();
    {
      // Registered before it can exit, so kill_running() always sees it.
      std::lock_guard guard(live_->lock);
      child->pid = ::fork();
      if (child->pid == 0) exec_child(setup);  // never returns
      if (child->pid > 0) live_->children.insert(child);
    }
    int code = child->pid < 0 ? errno : 0;
    close_fd(in[0]);
    close_fd(out[1]);
    close_fd(err[1]);
    close_fd(exec_report[1]);
    if (code == 0) code = exec_failure(exec_report[0]);
    close_fd(exec_report[0]);
    if (code != 0) {
      if (child->pid > 0) {
        // The child has reported and exited; reap it here, no reader is started.
        int status = 0;
        (void)reap(*live_, child, status);
      }
      close_all();
      return fail(os_error_text(code));
    }

    auto events = std::make_shared<EventStream>();
    std::thread(pump, live_, child, events, std::exchange(out[0], -1), std::exchange(err[0], -1)).detach();
    SpawnedProcess spawned;
    spawned.events = events;
    spawned.child = std::make_unique<PosixProcessHandle>(child, std::exchange(in[1], -1));
    return spawned;
  }

 void kill_running() override {
    std::vector<std::shared_ptr<Child>> children;
    {
      std::lock_guard guard(live_->lock);
      children.assign(live_->children.begin(), live_->children.end());
    }
    for (auto& child : children) child->signal_kill();
  }

 private:
  std::filesystem::path dir_;
  std::shared_ptr<LiveChildren> live_ = std::make_shared<LiveChildren>();
};

}  // namespace

std::filesystem::path executable_dir() {
  std::error_code error;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || !exe.has_parent_path()) return {};
  return exe.parent_path();
}

std::unique_ptr<SidecarProcess> make_posix_sidecar_in(std::filesystem::path dir) {
  return std::make_unique<PosixSidecar>(std::move(dir));
}

std::unique_ptr<SidecarProcess> make_posix_sidecar() { return make_posix_sidecar_in(executable_dir()); }

}  // namespace vellumin
