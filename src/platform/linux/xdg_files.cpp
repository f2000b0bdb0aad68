#include "platform/linux/xdg_files.hpp"

#include "platform/linux/fd.hpp"

#include <dirent.h>
#include <stdio.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <pwd.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <ctime>
#include <expected>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

namespace vellumin {

namespace {

std::string failure(std::string_view what, const std::filesystem::path& path, int code) {
  return std::string(what) + " " + path.string() + ": " + os_error_text(code);
}

using posix::Fd;

// `relative` below the folder `root`; errno set on failure. The kernel
// resolves it without leaving `root` (EXDEV for a link that would); a kernel
// or sandbox without openat2 gets a walk that follows no link at all (ELOOP).
int open_beneath(int root, const std::filesystem::path& relative, int flags, mode_t mode = 0) {
  open_how how{};
  how.flags = uint64_t(flags | O_CLOEXEC);
  how.mode = (flags & O_CREAT) ? mode : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  long fd = ::syscall(SYS_openat2, root, relative.c_str(), &how, sizeof how);
  if (fd >= 0 || (errno != ENOSYS && errno != EPERM)) return int(fd);

  // A link met on the way is ELOOP, whatever the open itself said of it.
  auto open_part = [](int dir, const char* part, int part_flags, mode_t part_mode) {
    int fd = ::openat(dir, part, part_flags | O_NOFOLLOW | O_CLOEXEC, part_mode);
    struct stat info;
    if (fd < 0 && (errno == ENOTDIR || errno == ELOOP) && ::fstatat(dir, part, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(info.st_mode))
      errno = ELOOP;
    return fd;
  };
  Fd current(::fcntl(root, F_DUPFD_CLOEXEC, 0));
  auto last = --relative.end();
  for (auto part = relative.begin(); current.get() >= 0 && part != last; ++part)
    current = Fd(open_part(current.get(), part->c_str(), O_DIRECTORY, 0));
  if (current.get() < 0) return -1;
  return open_part(current.get(), last->c_str(), flags, mode);
}

// The display text of a failed open below `folder`.
std::string failure_beneath(std::string_view what, const std::filesystem::path& folder,
                            const std::filesystem::path& name, int code) {
  auto path = folder / name;
  if (code == EXDEV || code == ELOOP)
    return std::string(what) + " " + path.string() + ": it leads out of " + folder.string() +
           " through a symbolic link";
  return failure(what, path, code);
}

// Refuses what is not a regular file, and leaves the descriptor blocking
// again (a regular file does not wait either way).
Status regular_file(int fd, const std::filesystem::path& path) {
  struct stat info;
  if (::fstat(fd, &info) != 0) return fail(failure("cannot read", path, errno));
  if (!S_ISREG(info.st_mode)) {
    const char* kind = S_ISFIFO(info.st_mode)   ? "a FIFO"
                       : S_ISSOCK(info.st_mode) ? "a socket"
                       : S_ISDIR(info.st_mode)  ? "a folder"
                       : S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode) ? "a device"
                                                                        : "something else";
    return fail("cannot read " + path.string() + ": it is " + kind + ", not a regular file");
  }
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return {};
}

Result<Fd> open_folder(const std::filesystem::path& folder) {
  Fd fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return fail(failure("cannot use the folder", folder, errno));
  return fd;
}

std::string temporary_name(const std::string& name) {
  static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char random[6] = {};
  if (::getrandom(random, sizeof random, 0) != ssize_t(sizeof random))
    for (auto& r : random) r = static_cast<unsigned char>(std::rand());
  std::string out = "." + name + ".";
  for (unsigned char r : random) out += kLetters[r % (sizeof kLetters - 1)];
  return out;
}

// A temporary name beside `name` is "." + name + "." and six letters or digits.
bool is_temporary_of(std::string_view entry, const std::string& name) {
  if (entry.size() != name.size() + 8 || entry[0] != '.' || entry.substr(1, name.size()) != name ||
      entry[name.size() + 1] != '.')
    return false;
  for (char c : entry.substr(name.size() + 2))
    if (!std::isalnum(static_cast<unsigned char>(c))) return false;
  return true;
}

// Writes `bytes` as `name` in the open folder `dir` (shown as `shown` in errors).
Status replace_in(int dir, const std::filesystem::path& shown, const std::string& name, std::string_view bytes,
                  mode_t mode) {
  std::string temp;
  Fd fd;
  for (int attempt = 0; attempt < 100 && fd.get() < 0; ++attempt) {
    temp = temporary_name(name);
    fd = Fd(::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.get() < 0 && errno != EEXIST) break;
  }
  if (fd.get() < 0) return fail(failure("cannot create a file in", shown, errno));

  int code = 0;
  if (!posix::write_all(fd.get(), bytes.data(), bytes.size()) || ::fchmod(fd.get(), mode) != 0 || ::fsync(fd.get()) != 0) code = errno;
  if (::close(fd.release()) != 0 && code == 0) code = errno;
  // A link in the file's place is replaced, not followed.
  if (code == 0 && ::renameat(dir, temp.c_str(), dir, name.c_str()) != 0) code = errno;
  if (code != 0) {
    ::unlinkat(dir, temp.c_str(), 0);
    return fail(failure("cannot write", shown / name, code));
  }
  // The rename itself reaches the disk with the folder's entry.
  ::fsync(dir);
  return {};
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
  Fd dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return fail(failure("cannot create a file in", folder, errno));
  return replace_in(dir.get(), folder, path.filename().string(), bytes, mode);
}

Result<std::optional<std::string>> read_whole_file(const std::filesystem::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT) return std::optional<std::string>{};
    return fail(failure("cannot read", path, errno));
  }
  if (auto regular = regular_file(fd.get(), path); !regular) return fail(regular.error());
  std::string text;
  if (!posix::read_all(fd.get(), text)) return fail(failure("cannot read", path, errno));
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

namespace {

// A place the user's link may lead to: a folder that only its owner, the
// user or the system, can change (a group of the user's own may write to it).
bool is_safe_folder(const struct stat& info) {
  if (info.st_uid != ::getuid() && info.st_uid != 0) return false;
  if (info.st_mode & S_IWOTH) return false;
  return !(info.st_mode & S_IWGRP) || info.st_gid == ::getgid();
}

// Where the bytes of `name` below `folder` are: the folder that holds them,
// opened, and the file's name there.
struct Place {
  Fd dir;
  std::filesystem::path shown;  // that folder, for messages
  std::string file;
  // The permissions of a file reached through a link, which a save keeps.
  std::optional<mode_t> mode;
};

// A failure with the errno that caused it, so a caller can tell a missing folder.
struct Refusal {
  int code;
  std::string text;
};

constexpr int kMostLinks = 8;

// The folders between are opened beneath `folder` (made with `folder_mode`
// when `make`); a link in the file's own place is followed when the user
// made it in a folder of their own and it leads to a safe folder, as dotfile
// managers link settings into a repository.
std::expected<Place, Refusal> locate_in(const std::filesystem::path& folder, const std::filesystem::path& name,
                                        std::string_view what, std::optional<mode_t> folder_mode) {
  Fd root(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (root.get() < 0) return std::unexpected(Refusal{errno, failure("cannot use the folder", folder, errno)});
  Fd dir(::fcntl(root.get(), F_DUPFD_CLOEXEC, 0));
  std::filesystem::path built;
  for (const auto& part : name.parent_path()) {
    built /= part;
    if (folder_mode && ::mkdirat(dir.get(), part.c_str(), *folder_mode) != 0 && errno != EEXIST)
      return std::unexpected(Refusal{errno, failure("cannot create the folder", folder / built, errno)});
    dir = Fd(open_beneath(root.get(), built, O_RDONLY | O_DIRECTORY));
    if (dir.get() < 0)
      return std::unexpected(Refusal{errno, folder_mode ? failure_beneath("cannot use the folder", folder, built, errno)
                                                        : failure_beneath(what, folder, name, errno)});
  }
  Place place{std::move(dir), folder / name.parent_path(), name.filename().string(), std::nullopt};
  for (int links = 0;; ++links) {
    const auto path = place.shown / place.file;
    auto refuse = [&](const std::string& why) {
      return std::unexpected(Refusal{EPERM, std::string(what) + " " + (folder / name).string() + ": " + why});
    };
    struct stat info;
    if (::fstatat(place.dir.get(), place.file.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) return place;
      return std::unexpected(Refusal{errno, failure(what, path, errno)});
    }
    if (!S_ISLNK(info.st_mode)) {
      if (links > 0 && S_ISREG(info.st_mode)) place.mode = info.st_mode & 07777;
      return place;
    }
    if (links == kMostLinks) return refuse("too many symbolic links");
    struct stat holder;
    if (::fstat(place.dir.get(), &holder) != 0) return std::unexpected(Refusal{errno, failure(what, path, errno)});
    if (info.st_uid != ::getuid() || !is_safe_folder(holder))
      return refuse("the symbolic link " + path.string() + " may have been made by another user");
    std::string target(PATH_MAX, '\0');
    ssize_t size = ::readlinkat(place.dir.get(), place.file.c_str(), target.data(), target.size());
    if (size < 0) return std::unexpected(Refusal{errno, failure(what, path, errno)});
    target.resize(size_t(size));
    // The kernel reads a relative target from the link's own folder, as it
    // is on disk; the text shown drops its "..".
    std::filesystem::path link_text = target;
    std::filesystem::path next = (place.shown / link_text).lexically_normal();
    auto file = link_text.filename().string();
    if (file.empty() || file == "." || file == "..") return refuse("the symbolic link leads to a folder");
    auto parent = next.parent_path();
    auto from = link_text.parent_path();
    Fd next_dir(::openat(place.dir.get(), from.empty() ? "." : from.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (next_dir.get() < 0)
      return std::unexpected(Refusal{errno, failure(std::string(what) + " " + (folder / name).string() +
                                                        ": it leads to the folder", parent, errno)});
    struct stat target_folder;
    if (::fstat(next_dir.get(), &target_folder) != 0 || !is_safe_folder(target_folder))
      return refuse("it leads to " + next.string() + ", in a folder other users can change");
    place = Place{std::move(next_dir), parent, file, std::nullopt};
  }
}

std::string stamp_now() {
  std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H%M%SZ", &utc);
  return text;
}

}  // namespace

Result<std::optional<std::string>> read_file_in(const std::filesystem::path& folder, const std::filesystem::path& name,
                                                size_t limit) {
  auto place = locate_in(folder, name, "cannot read", std::nullopt);
  if (!place) {
    // A folder not made yet holds no file.
    if (place.error().code == ENOENT) return std::optional<std::string>{};
    return fail(place.error().text);
  }
  const auto path = place->shown / place->file;
  // Non-blocking: a FIFO's open waits for a writer, on whatever thread reads.
  Fd fd(::openat(place->dir.get(), place->file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT) return std::optional<std::string>{};
    return fail(failure("cannot read", path, errno));
  }
  if (auto regular = regular_file(fd.get(), path); !regular) return fail(regular.error());
  std::string text;
  if (!posix::read_all(fd.get(), text, limit)) return fail(failure("cannot read", path, errno));
  return std::optional<std::string>(std::move(text));
}

Status write_file_atomically_in(const std::filesystem::path& folder, const std::filesystem::path& name,
                                std::string_view bytes, mode_t mode, mode_t folder_mode) {
  auto place = locate_in(folder, name, "cannot write", folder_mode);
  if (!place) return fail(place.error().text);
  return replace_in(place->dir.get(), place->shown, place->file, bytes, place->mode.value_or(mode));
}

Result<std::filesystem::path> set_aside_in(const std::filesystem::path& folder, const std::filesystem::path& name) {
  auto place = locate_in(folder, name, "cannot set aside", std::nullopt);
  if (!place) return fail(place.error().text);
  const std::string stem = place->file + ".unreadable-" + stamp_now();
  std::string aside = stem;
  for (int n = 2;; ++n) {
    if (::renameat2(place->dir.get(), place->file.c_str(), place->dir.get(), aside.c_str(), RENAME_NOREPLACE) == 0)
      break;
    if (errno != EEXIST || n > 100) return fail(failure("cannot set aside", place->shown / place->file, errno));
    aside = stem + "-" + std::to_string(n);
  }
  ::fsync(place->dir.get());
  return place->shown / aside;
}

void remove_stale_temporaries(const std::filesystem::path& folder, const std::filesystem::path& name) {
  auto root = open_folder(folder);
  if (!root) return;
  int dir = name.has_parent_path() ? open_beneath(root->get(), name.parent_path(), O_RDONLY | O_DIRECTORY)
                                   : ::fcntl(root->get(), F_DUPFD_CLOEXEC, 0);
  if (dir < 0) return;
  DIR* entries = ::fdopendir(dir);
  if (!entries) {
    ::close(dir);
    return;
  }
  const std::string file = name.filename().string();
  while (const dirent* entry = ::readdir(entries)) {
    struct stat info;
    if (is_temporary_of(entry->d_name, file) && ::fstatat(dir, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(info.st_mode))
      ::unlinkat(dir, entry->d_name, 0);
  }
  ::closedir(entries);
}

}  // namespace vellumin
