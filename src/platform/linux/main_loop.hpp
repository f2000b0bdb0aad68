#pragma once
// The one way onto the GTK main loop, GError as display text, and the guard
// every callback from GLib, GTK or WebKit runs its body in.
#include <functional>
#include <string>
#include <type_traits>

typedef struct _GError GError;

namespace vellumin {

// Runs `task` on the main loop's thread: at once when called there, else it
// is queued and runs on the loop's next turn. Any thread.
void run_on_main_loop(std::function<void()> task);
// The same, but always queued, also on the main loop's own thread: the caller
// has returned before `task` runs.
void queue_on_main_loop(std::function<void()> task);

// An exception must not leave a callback from C: it would end the program
// ("terminate called..."). Says on standard error that `what` failed and why.
void report_callback_fault(const char* what, const char* why) noexcept;

// Runs `body` and answers what it answers; when it throws, reports that and
// answers `otherwise`.
template <class F, class R = std::invoke_result_t<F&>>
  requires(!std::is_void_v<R>)
R guarded(const char* what, R otherwise, F&& body) noexcept {
  try {
    return body();
  } catch (const std::exception& e) {
    report_callback_fault(what, e.what());
  } catch (...) {
    report_callback_fault(what, "an unknown exception");
  }
  return otherwise;
}
// The same for a body that answers nothing: true when it did not throw.
template <class F>
  requires std::is_void_v<std::invoke_result_t<F&>>
bool guarded(const char* what, F&& body) noexcept {
  return guarded(what, false, [&] {
    body();
    return true;
  });
}

// The error's message (or `fallback` without one); frees the error.
std::string take_error_text(GError* error, const char* fallback = "unknown error");

}  // namespace vellumin
