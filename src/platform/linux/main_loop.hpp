#pragma once
// The one way onto the GTK main loop, and GError as display text.
#include <functional>
#include <string>

typedef struct _GError GError;

namespace vellumin {

// Runs `task` on the main loop's thread: at once when called there, else it
// is queued and runs on the loop's next turn. Any thread.
void run_on_main_loop(std::function<void()> task);
// The same, but always queued, also on the main loop's own thread: the caller
// has returned before `task` runs.
void queue_on_main_loop(std::function<void()> task);

// The error's message (or `fallback` without one); frees the error.
std::string take_error_text(GError* error, const char* fallback = "unknown error");

}  // namespace vellumin
