#pragma once
// Helpers of the desktop service tests: the GTK main loop, child programs.
#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <atomic>

namespace vellumin::testing {

inline std::filesystem::path fixture(const std::string& name) {
  return std::filesystem::path(__FILE__).parent_path() / "fixtures" / name;
}

inline void init_gtk() {
  static bool ok = gtk_init_check(nullptr, nullptr);
  (void)ok;
}

// Runs the default main context until `done` holds or `timeout` passes.
inline bool pump_until(const std::function<bool()>& done,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

inline void pump_for(std::chrono::milliseconds span) {
  pump_until([] { return false; }, span);
}

// A shell command's standard output (the test's own helper tools only).
inline std::string run(const std::string& command, int* status = nullptr) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  int rc = ::pclose(pipe);
  if (status) *status = rc;
  return out;
}

// Runs `command` on another thread while the main loop keeps serving, as a
// program reading our clipboard or driving our dialog needs.
inline std::string run_while_pumping(const std::string& command,
                                     std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  std::string out;
  std::atomic<bool> finished{false};
  std::thread worker([&] {
    out = run(command);
    finished = true;
  });
  pump_until([&] { return finished.load(); }, timeout);
  worker.join();
  return out;
}

}  // namespace vellumin::testing
