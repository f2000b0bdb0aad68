#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/linux/fd.hpp"
#include "platform/linux/private_dirs.hpp"
#include "platform/linux/services.hpp"

namespace vellumin {
namespace {

Status errno_status() { return fail(os_error_text(errno)); }

using posix::Fd;

Status write_all(int fd, const uint8_t* data, size_t size) {
  if (!posix::write_all(fd, data, size)) return errno_status();
  return {};
}

// copy_file_range where the kernel and file systems allow it, else read/write.
Status copy_contents(int in, int out) {
  bool ranged = true;
  for (;;) {
    if (ranged) {
      ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
      if (n > 0) continue;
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
  }
}

class PosixFileSystem : public FileSystem {
 public:
  Status write(const std::filesystem::path& path, std::span<const uint8_t> bytes) override {
    return write_pieces(path, [&](const auto& put) { return put(bytes); });
  }

  Status write_pieces(const std::filesystem::path& path, const Pieces& pieces) override {
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (fd.get() < 0) return errno_status();
    auto put = [&](std::span<const uint8_t> bytes) { return write_all(fd.get(), bytes.data(), bytes.size()); };
    if (auto written = pieces(put); !written) return written;
    if (fd.close() != 0) return errno_status();
    return {};
  }

  Status copy(const std::filesystem::path& from, const std::filesystem::path& to) override {
    Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) return errno_status();
    struct stat source {};
    if (::fstat(in.get(), &source) != 0) return errno_status();
    if (!S_ISREG(source.st_mode)) return fail("the source is not a regular file");
    // Opened without O_TRUNC: only once it is known to be another file may it be emptied.
    Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, source.st_mode & 07777));
    if (out.get() < 0) return errno_status();
    struct stat target {};
    if (::fstat(out.get(), &target) != 0) return errno_status();
    if (target.st_dev == source.st_dev && target.st_ino == source.st_ino)
      return fail("the source and the destination are the same file");
    if (::ftruncate(out.get(), 0) != 0) return errno_status();
    if (auto copied = copy_contents(in.get(), out.get()); !copied) return copied;
    if (S_ISREG(target.st_mode)) ::fchmod(out.get(), source.st_mode & 07777);
    if (out.close() != 0) return errno_status();
    return {};
  }

  Status remove_file(const std::filesystem::path& path) override {
    if (::unlink(path.c_str()) != 0) return errno_status();
    return {};
  }

  Result<std::filesystem::path> temp_dir() override { return private_temp_dir(); }

  Result<uint64_t> file_size(const std::filesystem::path& path) override {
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

Result<std::filesystem::path> checked_private_dir(const std::filesystem::path& dir) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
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

}  // namespace

Result<std::filesystem::path> private_temp_dir_in(const std::filesystem::path& base) {
  return checked_private_dir(base / ("vellumin-" + std::to_string(::getuid())));
}

Result<std::filesystem::path> private_runtime_dir() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && *runtime)
    if (auto dir = checked_private_dir(std::filesystem::path(runtime) / "vellumin")) return dir;
  return private_temp_dir();
}

Result<std::filesystem::path> private_temp_dir() {
  const char* tmpdir = std::getenv("TMPDIR");
  return private_temp_dir_in(tmpdir && *tmpdir ? tmpdir : "/tmp");
}

std::unique_ptr<FileSystem> make_posix_file_system() { return std::make_unique<PosixFileSystem>(); }

}  // namespace vellumin
