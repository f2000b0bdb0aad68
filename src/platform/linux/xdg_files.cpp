#include "platform/linux/xdg_files.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>

namespace vellumin {

namespace {

std::string failure(std::string_view what, const std::filesystem::path& path, int code) {
  return std::string(what) + " " + path.string() + ": " + os_error_text(code);
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(size_t(n));
  }
  return true;
}

}  // namespace

Result<std::filesystem::path> xdg_config_home() {
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && config[0] == '/')
    return std::filesystem::path(config);
  const char* home = std::getenv("HOME");
  if (!home || home[0] != '/') {
    const passwd* entry = getpwuid(getuid());
    home = entry ? entry->pw_dir : nullptr;
  }
  if (!home || home[0] != '/') return fail("no home folder: neither XDG_CONFIG_HOME nor HOME is set");
  return std::filesystem::path(home) / ".config";
}

Status write_file_atomically(const std::filesystem::path& path, std::string_view bytes, mode_t mode) {
  auto folder = path.parent_path();
  std::string temp = (folder / ("." + path.filename().string() + ".XXXXXX")).string();
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return fail(failure("cannot create a file in", folder, errno));

  int code = 0;
  if (!write_all(fd, bytes) || ::fchmod(fd, mode) != 0 || ::fsync(fd) != 0) code = errno;
  if (::close(fd) != 0 && code == 0) code = errno;
  if (code == 0 && ::rename(temp.c_str(), path.c_str()) != 0) code = errno;
  if (code != 0) {
    ::unlink(temp.c_str());
    return fail(failure("cannot write", path, code));
  }
  // The rename itself reaches the disk with the folder's entry.
  if (int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

Result<std::optional<std::string>> read_whole_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>{};
    return fail(failure("cannot read", path, errno));
  }
  std::string text;
  char buffer[16384];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      int code = errno;
      ::close(fd);
      return fail(failure("cannot read", path, code));
    }
    if (n == 0) break;
    text.append(buffer, size_t(n));
  }
  ::close(fd);
  return std::optional<std::string>(std::move(text));
}

Status make_folders(const std::filesystem::path& folder, mode_t mode) {
  std::filesystem::path built;
  for (const auto& part : folder) {
    built /= part;
    if (::mkdir(built.c_str(), mode) == 0 || errno == EEXIST) continue;
    return fail(failure("cannot create the folder", built, errno));
  }
  struct stat info;
  if (::stat(folder.c_str(), &info) != 0) return fail(failure("cannot use the folder", folder, errno));
  if (!S_ISDIR(info.st_mode)) return fail(failure("cannot use the folder", folder, ENOTDIR));
  return {};
}

}  // namespace vellumin
