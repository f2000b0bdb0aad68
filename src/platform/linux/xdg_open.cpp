/*
 * Starts a program in the background with posix_spawnp, handing it the default signal dispositions
 * and an empty signal mask instead of this process's, and reaps it on a detached thread so the
 * caller never waits. XdgOpener uses this to pass each link as the only argument to xdg-open.
 */
#include "platform/linux/xdg_open.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <thread>

extern char** environ;

namespace vellumin {

Status launch_detached(const std::string& program, const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  // posix_spawnp needs a null-terminated argv; the pointers refer to the caller's strings, which
  // outlive the call.
  argv.push_back(nullptr);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The launcher gets the default signal dispositions and mask, not ours.
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, program.c_str(), nullptr, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return fail("cannot start " + program + ": " + os_error_text(rc));

  // The thread retries waitpid only when a signal interrupted it; any other error ends the thread.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

namespace {

class XdgOpener final : public LinkOpener {
 public:
  Status open(std::string_view url) override { return launch_detached("xdg-open", {std::string(url)}); }
};

}  // namespace

std::unique_ptr<LinkOpener> make_xdg_opener() { return std::make_unique<XdgOpener>(); }

}  // namespace vellumin
