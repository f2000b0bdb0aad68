/*
 * Registers a program to start at log-on by writing an XDG autostart desktop entry. XdgAutostart
 * asks its target callback on every call for the entry path, display name and executable, so a
 * failing callback fails that call. enable creates the entry's folder (0700) and writes the text
 * from autostart_entry atomically (0644); disable unlinks the entry; is_enabled checks for a
 * regular file there. executable_behind resolves the kernel's exe link and refuses a path that no
 * longer names the running file.
 */
#include "platform/linux/xdg_autostart.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/linux/xdg_files.hpp"

namespace vellumin {

namespace {

// The escapes of a string value: backslash, and the control characters that
// would end or bend the line.
std::string string_value(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

class XdgAutostart final : public AutostartRegistration {
 public:
  explicit XdgAutostart(std::function<Result<AutostartTarget>()> target) : target_(std::move(target)) {}

  Status enable() override {
    auto target = target_();
    if (!target) return fail(target.error());
    if (auto made = make_folders(target->entry.parent_path(), 0700); !made) return made;
    return write_file_atomically(target->entry, autostart_entry(target->name, target->executable), 0644);
  }

  Status disable() override {
    auto target = target_();
    if (!target) return fail(target.error());
    // A missing entry counts as already disabled, so calling disable twice succeeds.
    if (::unlink(target->entry.c_str()) != 0 && errno != ENOENT)
      return fail("cannot remove " + target->entry.string() + ": " + os_error_text(errno));
    return {};
  }

  Result<bool> is_enabled() override {
    auto target = target_();
    if (!target) return fail(target.error());
    std::error_code ec;
    bool present = std::filesystem::is_regular_file(target->entry, ec);
    // A missing file or folder just means not enabled; only other errors fail.
    if (ec && ec != std::errc::no_such_file_or_directory)
      return fail("cannot read " + target->entry.string() + ": " + os_error_text(ec.value()));
    return present;
  }

 private:
  std::function<Result<AutostartTarget>()> target_;
};

}  // namespace

std::string desktop_exec_argument(std::string_view argument) {
  std::string quoted = "\"";
  for (char c : argument) {
    // For example, the argument a$b%c becomes "a\$b%%c" before the string-value escape below.
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  // The string-value escape runs after quoting, so every backslash added above is doubled in the
  // file: "a\$b%%c" is written as "a\\$b%%c".
  return string_value(quoted);
}

std::string autostart_entry(std::string_view name, const std::filesystem::path& executable) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Version=1.0\n"
         "Name=" + string_value(name) + "\n"
         "Comment=Starts " + string_value(name) + " at log-on\n"
         "Exec=" + desktop_exec_argument(executable.native()) + "\n"
         "Terminal=false\n"
         "StartupNotify=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

std::unique_ptr<AutostartRegistration> make_xdg_autostart(std::function<Result<AutostartTarget>()> target) {
  return std::make_unique<XdgAutostart>(std::move(target));
}

Result<std::filesystem::path> executable_behind(const std::filesystem::path& link) {
  std::error_code ec;
  auto path = std::filesystem::read_symlink(link, ec);
  if (ec) return fail("cannot find the running executable: " + os_error_text(ec.value()));
  // The kernel names a removed or replaced file "<path> (deleted)": whatever
  // stands at <path> now is not the program that runs. A file really named
  // so is the very file behind the link.
  struct stat running, named;
  // stat follows the link to the file the process actually runs, giving the device and inode to
  // compare against.
  if (::stat(link.c_str(), &running) != 0) return fail("cannot find the running executable: " + os_error_text(errno));
  // A failed stat or a different device or inode means the path now names another file, or none.
  if (::stat(path.c_str(), &named) != 0 || named.st_dev != running.st_dev || named.st_ino != running.st_ino) {
    std::string shown = path.native();
    constexpr std::string_view kDeleted = " (deleted)";
    // The suffix is removed only from the message text.
    if (shown.ends_with(kDeleted)) shown.resize(shown.size() - kDeleted.size());
    return fail("the running program's file " + shown +
                " was replaced or removed since it started; start the program again");
  }
  return path;
}

Result<std::filesystem::path> running_executable() { return executable_behind("/proc/self/exe"); }

}  // namespace vellumin
