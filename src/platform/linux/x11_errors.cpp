#include "platform/linux/x11_errors.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

namespace vellumin::x11 {
namespace {

struct Watched {
  Display* display;
  int code;            // first error since the innermost trap began
  unsigned char request;
};

std::mutex& table_lock() {
  static std::mutex lock;
  return lock;
}
std::vector<Watched>& table() {
  static std::vector<Watched> watched;
  return watched;
}
XErrorHandler previous_handler = nullptr;
bool installed = false;

int on_error(Display* display, XErrorEvent* event) {
  XErrorHandler chained;
  {
    std::lock_guard guard(table_lock());
    chained = previous_handler;
    for (auto& entry : table()) {
      if (entry.display != display) continue;
      if (entry.code == 0) {
        entry.code = event->error_code;
        entry.request = event->request_code;
      }
      return 0;
    }
  }
  return chained ? chained(display, event) : 0;
}

Watched* find(Display* display) {
  for (auto& entry : table())
    if (entry.display == display) return &entry;
  return nullptr;
}

XIOErrorHandler previous_io_handler = nullptr;

// Xlib's handler for a connection gone: it must not return. No allocation,
// no lock: it may run on any thread, with another holding them.
int on_io_error(Display* display) {
  const int cause = errno;
  const char* name = display ? DisplayString(display) : nullptr;
  std::fprintf(stderr, "error while running Vellumin: the connection to the X server%s%s was lost (%s); Vellumin ends\n",
               name ? " " : "", name ? name : "", cause ? std::strerror(cause) : "the server closed it");
  std::fflush(stderr);
  if (previous_io_handler) previous_io_handler(display);
  ::_exit(1);
}

}  // namespace

void report_lost_connections() {
  XIOErrorHandler previous = XSetIOErrorHandler(on_io_error);
  if (previous != on_io_error) previous_io_handler = previous;
}

void watch_errors(Display* display) {
  std::lock_guard guard(table_lock());
  if (!installed) {
    previous_handler = XSetErrorHandler(on_error);
    installed = true;
  }
  if (!find(display)) table().push_back({display, 0, 0});
}

void unwatch_errors(Display* display) {
  std::lock_guard guard(table_lock());
  auto& list = table();
  std::erase_if(list, [&](const Watched& entry) { return entry.display == display; });
}

ErrorTrap::ErrorTrap(Display* display) : display_(display) {
  std::lock_guard guard(table_lock());
  // Someone (GDK initialising after us) may have put their handler in place
  // of ours: take the front again and chain to theirs.
  XErrorHandler current = XSetErrorHandler(on_error);
  if (current != on_error) previous_handler = current;
  Watched* entry = find(display);
  saved_code_ = entry ? entry->code : 0;
  saved_request_ = entry ? entry->request : 0;
  if (entry) entry->code = 0;
}

ErrorTrap::~ErrorTrap() {
  // Errors of requests not yet answered may still arrive later; they land in
  // the display's slot and are overwritten by the next trap.
  std::lock_guard guard(table_lock());
  if (Watched* entry = find(display_); entry && saved_code_ != 0) {
    entry->code = saved_code_;
    entry->request = saved_request_;
  }
}

int ErrorTrap::check() {
  XSync(display_, False);
  return code();
}

int ErrorTrap::code() const {
  std::lock_guard guard(table_lock());
  const Watched* entry = nullptr;
  for (auto& e : table())
    if (e.display == display_) entry = &e;
  return entry ? entry->code : 0;
}

std::string ErrorTrap::text() const { return error_name(display_, code()); }

std::string error_name(Display* display, int code) {
  char buffer[256] = {};
  XGetErrorText(display, code, buffer, sizeof buffer);
  std::string name = buffer[0] ? buffer : "X error " + std::to_string(code);
  return name;
}

}  // namespace vellumin::x11
