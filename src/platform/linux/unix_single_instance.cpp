#include "platform/linux/unix_single_instance.hpp"

#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/private_dirs.hpp"
#include "platform/linux/xdg_files.hpp"

namespace vellumin {

namespace {

using namespace std::string_view_literals;

constexpr std::string_view kMagic = "vellumin-launch-1\n"sv;
constexpr size_t kLargestNotice = 1 << 20;
// A launch sends its notice at once: a connection that has not finished
// within this time is dropped, and only a few are served at a time, so idle
// connections cannot use up the descriptors (19,990 did) or the main loop.
constexpr guint kNoticeDeadlineMs = 1000;
constexpr size_t kMostConnections = 8;
// Out of descriptors, accepting stops for this long instead of spinning on a
// socket that stays readable.
constexpr guint kBackOffMs = 250;
// How long a later launch keeps trying while the first is still binding its socket.
constexpr auto kConnectPatience = std::chrono::seconds(3);

std::vector<std::string> own_arguments() {
  std::vector<std::string> args;
  auto text = read_whole_file("/proc/self/cmdline");
  if (!text || !*text) return args;
  std::string_view rest = **text;
  while (!rest.empty()) {
    size_t end = rest.find('\0');
    args.emplace_back(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return args;
}

std::string working_directory() {
  std::vector<char> buffer(4096);
  while (!::getcwd(buffer.data(), buffer.size())) {
    if (errno != ERANGE) return {};
    buffer.resize(buffer.size() * 2);
  }
  return buffer.data();
}

// The notice: the magic line, then the working directory and each argument,
// each ended by a NUL byte, so any byte of a path or argument travels as it is.
std::string encode_notice(const std::string& cwd, const std::vector<std::string>& args) {
  std::string out(kMagic);
  out += cwd;
  out.push_back('\0');
  for (const auto& a : args) {
    out += a;
    out.push_back('\0');
  }
  return out;
}

bool decode_notice(std::string_view text, std::string& cwd, std::vector<std::string>& args) {
  if (!text.starts_with(kMagic)) return false;
  text.remove_prefix(kMagic.size());
  std::vector<std::string> parts;
  while (!text.empty()) {
    size_t end = text.find('\0');
    if (end == std::string_view::npos) return false;
    parts.emplace_back(text.substr(0, end));
    text.remove_prefix(end + 1);
  }
  if (parts.empty()) return false;
  cwd = std::move(parts.front());
  args.assign(std::make_move_iterator(parts.begin() + 1), std::make_move_iterator(parts.end()));
  return true;
}

Result<sockaddr_un> socket_address(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string& text = path.native();
  if (text.size() >= sizeof address.sun_path)
    return fail("the single-instance socket path is too long: " + text);
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

using Clock = std::chrono::steady_clock;

// The kernel bounds a blocking connect's wait for room in the first
// instance's queue, and a send's wait for room in its buffer, by the send
// timeout: so a first instance that takes nothing (stopped) holds a launch
// until `deadline` and no longer, while a launch still queues for its turn.
bool wait_no_longer_than(int fd, Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()).count();
  if (left <= 0) {
    errno = ETIMEDOUT;
    return false;
  }
  timeval limit{time_t(left / 1000000), suseconds_t(left % 1000000)};
  return ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) == 0;
}

bool send_all(int fd, std::string_view bytes, Clock::time_point deadline) {
  while (!bytes.empty()) {
    if (!wait_no_longer_than(fd, deadline)) return false;
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) errno = ETIMEDOUT;
      return false;
    }
    bytes.remove_prefix(size_t(n));
  }
  return true;
}

class UnixSingleInstance final : public SingleInstanceGuard {
 public:
  explicit UnixSingleInstance(std::function<Result<std::filesystem::path>()> base) : base_(std::move(base)) {}

  ~UnixSingleInstance() override {
    for (auto& connection : connections_) {
      g_source_remove(connection->source);
      g_source_remove(connection->deadline);
      ::close(connection->fd);
    }
    if (listen_source_) g_source_remove(listen_source_);
    if (back_off_source_) g_source_remove(back_off_source_);
    if (listen_fd_ >= 0) {
      ::close(listen_fd_);
      ::unlink(socket_path_.c_str());
    }
    if (lock_fd_ >= 0) ::close(lock_fd_);
  }

  Result<bool> acquire(SecondInstanceCallback callback) override {
    auto base = base_();
    if (!base) return fail(base.error());
    std::filesystem::path lock_path = base->native() + ".lock";
    socket_path_ = base->native() + ".sock";
    auto address = socket_address(socket_path_);
    if (!address) return fail(address.error());

    // Close-on-exec: a child that inherited the lock would keep it after we end.
    int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return fail("cannot open " + lock_path.string() + ": " + os_error_text(errno));
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      int code = errno;
      ::close(fd);
      if (code != EWOULDBLOCK) return fail("cannot lock " + lock_path.string() + ": " + os_error_text(code));
      if (auto sent = notify_first(*address); !sent) return fail(sent.error());
      return false;
    }
    lock_fd_ = fd;
    callback_ = std::move(callback);
    if (auto listening = listen(*address); !listening) return fail(listening.error());
    return true;
  }

 private:
  struct Connection {
    UnixSingleInstance* owner;
    int fd;
    guint source;
    guint deadline;
    std::string received;
  };

  Status notify_first(const sockaddr_un& address) {
    std::string notice = encode_notice(working_directory(), own_arguments());
    auto deadline = Clock::now() + kConnectPatience;
    int last_error = 0;
    for (;;) {
      int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (fd < 0) return fail("cannot create a socket: " + os_error_text(errno));
      int connected = -1;
      if (wait_no_longer_than(fd, deadline))
        connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
      if (connected == 0) {
        bool sent = send_all(fd, notice, deadline);
        int code = errno;
        ::close(fd);
        if (!sent)
          return fail(code == ETIMEDOUT ? "the running instance does not take this launch's notice on " +
                                              socket_path_.string() + " (is it stopped?)"
                                        : "cannot reach the running instance: " + os_error_text(code));
        return {};
      }
      last_error = errno;
      ::close(fd);
      // The first instance holds the lock but may not listen yet, or its
      // queue stayed full until the deadline (EAGAIN).
      if (Clock::now() >= deadline || last_error == EAGAIN || last_error == ETIMEDOUT) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return fail("another instance holds the lock but does not answer on " + socket_path_.string() + ": " +
                (last_error == EAGAIN || last_error == ETIMEDOUT ? std::string("it took no launch for 3 s (is it stopped?)")
                                                                 : os_error_text(last_error)));
  }

  Status listen(const sockaddr_un& address) {
    // Holding the lock, a socket file left here is a stale one.
    ::unlink(socket_path_.c_str());
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return fail("cannot create a socket: " + os_error_text(errno));
    int code = 0;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::chmod(socket_path_.c_str(), 0600) != 0 || ::listen(fd, 16) != 0)
      code = errno;
    if (code != 0) {
      ::close(fd);
      return fail("cannot listen on " + socket_path_.string() + ": " + os_error_text(code));
    }
    listen_fd_ = fd;
    listen_source_ = g_unix_fd_add(fd, G_IO_IN, on_listen, this);
    return {};
  }

  // Accepting pauses while kMostConnections are open or while backing off.
  void resume_listening() {
    if (listen_source_ || back_off_source_ || listen_fd_ < 0 || connections_.size() >= kMostConnections) return;
    listen_source_ = g_unix_fd_add(listen_fd_, G_IO_IN, on_listen, this);
  }

  static gboolean on_listen(gint fd, GIOCondition, gpointer data) {
    auto* self = static_cast<UnixSingleInstance*>(data);
    while (self->connections_.size() < kMostConnections) {
      int client = ::accept4(fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (client < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno != EMFILE && errno != ENFILE && errno != ENOBUFS && errno != ENOMEM) return G_SOURCE_CONTINUE;
        self->listen_source_ = 0;
        self->back_off_source_ = g_timeout_add(kBackOffMs, on_back_off_over, self);
        return G_SOURCE_REMOVE;
      }
      // Only this user's launches may bring the window forward.
      ucred peer{};
      socklen_t size = sizeof peer;
      if (::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != ::getuid()) {
        ::close(client);
        continue;
      }
      auto connection = std::make_unique<Connection>(Connection{self, client, 0, 0, {}});
      connection->source = g_unix_fd_add(client, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), on_readable,
                                         connection.get());
      connection->deadline = g_timeout_add(kNoticeDeadlineMs, on_deadline, connection.get());
      self->connections_.push_back(std::move(connection));
    }
    self->listen_source_ = 0;
    return G_SOURCE_REMOVE;
  }

  static gboolean on_back_off_over(gpointer data) {
    auto* self = static_cast<UnixSingleInstance*>(data);
    self->back_off_source_ = 0;
    self->resume_listening();
    return G_SOURCE_REMOVE;
  }

  static gboolean on_deadline(gpointer data) {
    auto* connection = static_cast<Connection*>(data);
    connection->deadline = 0;
    connection->owner->drop(connection);
    return G_SOURCE_REMOVE;
  }

  // Closes a connection; the source that is calling has set its own id to 0.
  void drop(Connection* connection) {
    if (connection->source) g_source_remove(connection->source);
    if (connection->deadline) g_source_remove(connection->deadline);
    ::close(connection->fd);
    std::erase_if(connections_, [&](const auto& c) { return c.get() == connection; });
    resume_listening();
  }

  static gboolean on_readable(gint fd, GIOCondition, gpointer data) {
    auto* connection = static_cast<Connection*>(data);
    char buffer[8192];
    ssize_t n;
    for (;;) {
      n = ::read(fd, buffer, sizeof buffer);
      if (n > 0) {
        connection->received.append(buffer, size_t(n));
        if (connection->received.size() > kLargestNotice) break;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return G_SOURCE_CONTINUE;
      break;
    }
    // The end of the notice, an oversized one or a failed read: this connection is done.
    std::string cwd;
    std::vector<std::string> args;
    bool complete = n == 0 && decode_notice(connection->received, cwd, args);
    UnixSingleInstance* owner = connection->owner;
    connection->source = 0;
    owner->drop(connection);
    if (complete && owner->callback_) owner->callback_(std::move(args), std::move(cwd));
    return G_SOURCE_REMOVE;
  }

  std::function<Result<std::filesystem::path>()> base_;
  SecondInstanceCallback callback_;
  std::filesystem::path socket_path_;
  int lock_fd_ = -1;
  int listen_fd_ = -1;
  guint listen_source_ = 0;
  guint back_off_source_ = 0;
  std::vector<std::unique_ptr<Connection>> connections_;
};

}  // namespace

std::unique_ptr<SingleInstanceGuard> make_unix_single_instance(
    std::function<Result<std::filesystem::path>()> base) {
  return std::make_unique<UnixSingleInstance>(std::move(base));
}

Result<std::filesystem::path> single_instance_base(std::string_view name) {
  // The socket's path must fit sockaddr_un; a long $XDG_RUNTIME_DIR or
  // $TMPDIR gives way to the next place. Every launch of one session walks
  // the same list, so they all meet at the same place.
  std::vector<std::function<Result<std::filesystem::path>()>> places{
      []() -> Result<std::filesystem::path> {
        if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/') {
          struct stat info;
          if (::stat(runtime, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::getuid())
            return std::filesystem::path(runtime);
        }
        return fail("no runtime folder of this user");
      },
      [] { return private_temp_dir(); },
      [] { return private_temp_dir_in("/tmp"); }};
  std::string why;
  for (const auto& place : places) {
    auto folder = place();
    if (!folder) {
      why = folder.error();
      continue;
    }
    auto base = *folder / std::string(name);
    if (base.native().size() + std::string_view(".sock").size() < sizeof(sockaddr_un::sun_path)) return base;
    why = "the single-instance socket path is too long: " + base.native() + ".sock";
  }
  return fail(why);
}

}  // namespace vellumin
