#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <set>
#include <vector>
#include <string>

#include "platform/linux/fd.hpp"
#include "platform/linux/private_dirs.hpp"
#include "platform/linux/services.hpp"

namespace vellumin {
namespace {

Status errno_status() { return fail(os_error_text(errno)); }

using posix::Fd;
namespace fs = std::filesystem;

// The kernel reads a path up to its first NUL: "a\0b" would name "a".
Status checked_path(const fs::path& path) {
  const std::string& text = path.native();
  if (text.find('\0') == std::string::npos) return {};
  std::string shown;
  for (char c : text) shown += c ? std::string(1, c) : std::string("\\0");
  return fail("a path cannot hold a NUL character: " + utf8_lossy(shown));
}

// What a non-regular file is, for the message that refuses it.
std::string kind_of(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISDIR(mode)) return "a folder";
  return "not a regular file";
}

Status not_regular(const fs::path& path, mode_t mode) {
  return fail(to_string_lossy(path) + " is " + kind_of(mode) + ", not a regular file");
}

// Opened without waiting on what the path names (a FIFO with no reader
// blocks an open for good, a device may) and refused unless it is a regular
// file, new or old. Not emptied: the caller does that once it may.
Result<Fd> open_destination(const fs::path& path, mode_t mode) {
  if (auto checked = checked_path(path); !checked) return fail(checked.error());
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode));
  struct stat info {};
  if (fd.get() < 0) {
    // ENXIO: a FIFO without a reader, or a socket.
    int code = errno;
    if (code == ENXIO && ::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode))
      return fail(not_regular(path, info.st_mode).error());
    return fail(os_error_text(code));
  }
  if (::fstat(fd.get(), &info) != 0) return fail(os_error_text(errno));
  if (!S_ISREG(info.st_mode)) return fail(not_regular(path, info.st_mode).error());
  int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

Status write_all(int fd, const uint8_t* data, size_t size) {
  if (!posix::write_all(fd, data, size)) return errno_status();
  return {};
}

// copy_file_range where the kernel and file systems allow it, else
// read/write; pieces of a few megabytes, so progress can be told.
Status copy_contents(int in, int out, uint64_t total, const FileSystem::Progress& progress) {
  constexpr size_t kPiece = 8 << 20;
  uint64_t copied = 0;
  auto moved = [&](ssize_t n) {
    copied += uint64_t(n);
    if (progress) progress(copied, total);
  };
  bool ranged = true;
  for (;;) {
    if (ranged) {
      ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, progress ? kPiece : size_t(1) << 30, 0);
      if (n > 0) {
        moved(n);
        continue;
      }
      if (n == 0) return {};
      if (errno == EINTR) continue;
      if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP &&
          errno != EPERM)
        return errno_status();
      ranged = false;  // nothing was copied by the failed call
    }
    uint8_t buffer[1 << 16];
    ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno_status();
    }
    if (n == 0) return {};
    if (auto written = write_all(out, buffer, size_t(n)); !written) return written;
    moved(n);
  }
}

class PosixFileSystem : public FileSystem {
 public:
  Status write(const std::filesystem::path& path, std::span<const uint8_t> bytes) override {
    return write_pieces(path, [&](const auto& put) { return put(bytes); });
  }

  Status write_pieces(const std::filesystem::path& path, const Pieces& pieces) override {
    auto fd = open_destination(path, 0666);
    if (!fd) return fail(std::move(fd.error()));
    if (::ftruncate(fd->get(), 0) != 0) return errno_status();
    auto put = [&](std::span<const uint8_t> bytes) { return write_all(fd->get(), bytes.data(), bytes.size()); };
    if (auto written = pieces(put); !written) return written;
    if (fd->close() != 0) return errno_status();
    return {};
  }

  using FileSystem::copy;
  Status copy(const std::filesystem::path& from, const std::filesystem::path& to, const Progress& progress) override {
    if (auto checked = checked_path(from); !checked) return checked;
    // Non-blocking: opening a FIFO to read would wait for a writer.
    Fd in(::open(from.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (in.get() < 0) return errno_status();
    struct stat source {};
    if (::fstat(in.get(), &source) != 0) return errno_status();
    if (!S_ISREG(source.st_mode)) return fail("the source is not a regular file");
    // Only once it is known to be another file may the destination be emptied.
    auto opened = open_destination(to, source.st_mode & 07777);
    if (!opened) return fail(std::move(opened.error()));
    Fd out = std::move(*opened);
    struct stat target {};
    if (::fstat(out.get(), &target) != 0) return errno_status();
    if (target.st_dev == source.st_dev && target.st_ino == source.st_ino)
      return fail("the source and the destination are the same file");
    if (::ftruncate(out.get(), 0) != 0) return errno_status();
    if (auto copied = copy_contents(in.get(), out.get(), uint64_t(source.st_size), progress); !copied) return copied;
    if (S_ISREG(target.st_mode)) ::fchmod(out.get(), source.st_mode & 07777);
    if (out.close() != 0) return errno_status();
    return {};
  }

  Status remove_file(const std::filesystem::path& path) override {
    if (auto checked = checked_path(path); !checked) return checked;
    if (::unlink(path.c_str()) != 0) return errno_status();
    return {};
  }

  Result<std::filesystem::path> temp_dir() override { return private_temp_dir(); }

  Result<uint64_t> file_size(const std::filesystem::path& path) override {
    if (auto checked = checked_path(path); !checked) return fail(checked.error());
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return fail(os_error_text(errno));
    if (!S_ISREG(info.st_mode)) return fail("not a regular file: " + path.string());
    return uint64_t(info.st_size);
  }

  Result<std::filesystem::path> videos_dir() override {
    // xdg-user-dirs points a folder the user turned off at the home folder itself.
    const char* home = g_get_home_dir();
    const char* special = g_get_user_special_dir(G_USER_DIRECTORY_VIDEOS);
    std::filesystem::path folder;
    if (special && *special && (!home || std::filesystem::path(special) != std::filesystem::path(home)))
      folder = special;
    else if (home && *home)
      folder = std::filesystem::path(home) / "Videos";
    else
      return fail("the home folder is not known");
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) return fail(os_error_text(error.value()));
    return folder;
  }

  BaseFolders base_folders() override {
    auto special = [](GUserDirectory which) -> std::optional<std::filesystem::path> {
      const char* dir = g_get_user_special_dir(which);
      if (!dir) return std::nullopt;
      return std::filesystem::path(dir);
    };
    BaseFolders folders;
    folders.home = g_get_home_dir();
    folders.config = g_get_user_config_dir();
    folders.data = g_get_user_data_dir();
    folders.cache = g_get_user_cache_dir();
    folders.runtime = g_get_user_runtime_dir();
    folders.temp = g_get_tmp_dir();
    folders.desktop = special(G_USER_DIRECTORY_DESKTOP);
    folders.documents = special(G_USER_DIRECTORY_DOCUMENTS);
    folders.downloads = special(G_USER_DIRECTORY_DOWNLOAD);
    folders.pictures = special(G_USER_DIRECTORY_PICTURES);
    folders.videos = special(G_USER_DIRECTORY_VIDEOS);
    folders.music = special(G_USER_DIRECTORY_MUSIC);
    folders.public_share = special(G_USER_DIRECTORY_PUBLIC_SHARE);
    folders.templates = special(G_USER_DIRECTORY_TEMPLATES);
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) folders.executable = fail("cannot find the running executable: " + os_error_text(ec.value()));
    else folders.executable = exe.parent_path();
    return folders;
  }
};

}  // namespace

namespace {

Result<std::filesystem::path> checked_private_dir(const std::filesystem::path& dir, bool make) {
  if (make && ::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return fail("cannot create the temporary folder " + dir.string() + ": " + os_error_text(errno));
  struct stat info {};
  if (::lstat(dir.c_str(), &info) != 0)
    return fail("cannot inspect the temporary folder " + dir.string() + ": " + os_error_text(errno));
  if (S_ISLNK(info.st_mode)) return fail("the temporary folder " + dir.string() + " is a symbolic link");
  if (!S_ISDIR(info.st_mode)) return fail("the temporary folder " + dir.string() + " is not a folder");
  if (info.st_uid != ::getuid())
    return fail("the temporary folder " + dir.string() + " belongs to another user");
  if ((info.st_mode & 0077) != 0)
    return fail("the temporary folder " + dir.string() + " is open to other users");
  return dir;
}

// The private folders of ours in `base` that stand in for the expected name:
// "vellumin-<uid>-" and six characters. No one else can make a folder that is
// ours, so any that passes the checks is one we made.
std::vector<std::string> fallback_dirs_in(const std::filesystem::path& base, const std::string& prefix) {
  std::vector<std::string> found;
  DIR* entries = ::opendir(base.c_str());
  if (!entries) return found;
  while (const dirent* entry = ::readdir(entries)) {
    std::string_view name = entry->d_name;
    if (name.size() == prefix.size() + 6 && name.starts_with(prefix) && checked_private_dir(base / name, false))
      found.emplace_back(name);
  }
  ::closedir(entries);
  std::sort(found.begin(), found.end());
  return found;
}

// The first of our fallback folders in `base`, made when there is none. Each
// process picks the same one, so later launches find the first's socket and
// an earlier run's recording; two that made one at once keep the first name.
Result<std::filesystem::path> fallback_private_dir(const std::filesystem::path& base) {
  const std::string prefix = "vellumin-" + std::to_string(::getuid()) + "-";
  auto found = fallback_dirs_in(base, prefix);
  if (found.empty()) {
    std::string pattern = (base / (prefix + "XXXXXX")).native();
    if (!::mkdtemp(pattern.data()))
      return fail("cannot create a private folder in " + base.string() + ": " + os_error_text(errno));
    found = fallback_dirs_in(base, prefix);
    const auto made = std::filesystem::path(pattern).filename().string();
    if (!found.empty() && found.front() != made) ::rmdir(pattern.c_str());
    if (found.empty()) found.push_back(made);
  }
  return base / found.front();
}

}  // namespace

Result<std::filesystem::path> private_temp_dir_in(const std::filesystem::path& base) {
  auto expected = checked_private_dir(base / ("vellumin-" + std::to_string(::getuid())), true);
  if (expected) return expected;
  // Another user took the name, or made it a link: refused, and a folder of
  // a name of our own keeps recordings and the single instance working.
  auto fallback = fallback_private_dir(base);
  if (!fallback) return fail(expected.error() + "; " + fallback.error());
  static std::mutex mutex;
  static std::set<std::string> said;
  std::lock_guard guard(mutex);
  if (said.insert(base.native()).second)
    write_stderr_line("[files] " + expected.error() + "; using " + fallback->string() + " instead");
  return fallback;
}

Result<std::filesystem::path> private_runtime_dir() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && *runtime)
    if (auto dir = checked_private_dir(std::filesystem::path(runtime) / "vellumin", true)) return dir;
  return private_temp_dir();
}

Result<std::filesystem::path> private_temp_dir() {
  const char* tmpdir = std::getenv("TMPDIR");
  return private_temp_dir_in(tmpdir && *tmpdir ? tmpdir : "/tmp");
}

std::unique_ptr<FileSystem> make_posix_file_system() { return std::make_unique<PosixFileSystem>(); }

}  // namespace vellumin
