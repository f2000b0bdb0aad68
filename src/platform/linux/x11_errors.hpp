#pragma once
// X errors on the program's own connections become failed calls, not crashes.
// Xlib has one process-wide error handler; ours records errors of the
// displays registered here and hands every other display's errors to the
// handler that was installed before it (GDK's, for GDK's display).
#include "platform/linux/x11_headers.hpp"

#include <string>

namespace vellumin::x11 {

// A connection to the X server lost (the server ended) ends the program, as
// Xlib has it; this says so on standard error first, naming the display,
// then leaves it to the handler installed before (GDK's). Once, after the
// toolkit opened its display.
void report_lost_connections();

// Registers `display` with the shared handler; call once after XOpenDisplay.
void watch_errors(Display* display);
// Before XCloseDisplay.
void unwatch_errors(Display* display);

// Catches the errors of the requests made while it lives. The caller
// serialises its use of the display; `check()` waits for the server with
// XSync so asynchronous errors (a BadAccess of XGrabKey) are seen too.
class ErrorTrap {
 public:
  explicit ErrorTrap(Display* display);
  ~ErrorTrap();
  ErrorTrap(const ErrorTrap&) = delete;
  ErrorTrap& operator=(const ErrorTrap&) = delete;

  // Syncs, then answers the first error code caught (0: none).
  int check();
  // The first error caught so far without syncing (0: none).
  int code() const;
  // "BadWindow (invalid Window parameter)" for the first error caught.
  std::string text() const;

 private:
  Display* display_;
  int saved_code_;
  unsigned char saved_request_;
};

std::string error_name(Display* display, int code);

}  // namespace vellumin::x11
