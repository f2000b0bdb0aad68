#pragma once
// A file descriptor owned by one scope, and the loops over read and write
// that every use of one needs.
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string>
#include <utility>

namespace vellumin::posix {

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  // Closes now so a failing close (a full disk on NFS) is reported.
  int close() { return ::close(std::exchange(fd_, -1)); }

 private:
  int fd_;
};

// All of `size` bytes, through interruptions; false with errno set on failure.
inline bool write_all(int fd, const void* data, size_t size) {
  auto* at = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::write(fd, at, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    at += n;
    size -= size_t(n);
  }
  return true;
}

// Appends to `text` until the end of the file or until it holds more than
// `limit` bytes; false with errno set on failure.
inline bool read_all(int fd, std::string& text, size_t limit = std::string::npos - 1) {
  char buffer[16384];
  while (text.size() <= limit) {
    size_t room = limit + 1 - text.size();
    ssize_t n = ::read(fd, buffer, room < sizeof buffer ? room : sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) break;
    text.append(buffer, size_t(n));
  }
  return true;
}

}  // namespace vellumin::posix
