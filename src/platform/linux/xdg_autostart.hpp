#pragma once
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/autostart.hpp"

namespace vellumin {

// One argument of an Exec key: always quoted, '"', '`', '$' and '\' escaped
// inside the quotes, '%' doubled, and the result escaped as a string value.
std::string desktop_exec_argument(std::string_view argument);

// The XDG autostart entry that starts `executable` at log-on.
std::string autostart_entry(std::string_view name, const std::filesystem::path& executable);

struct AutostartTarget {
  std::filesystem::path entry;       // $XDG_CONFIG_HOME/autostart/<identifier>.desktop
  std::string name;                  // shown by the session's start-up settings
  std::filesystem::path executable;  // the program to start
};

// Launch at log-on through an XDG autostart entry. `target` is asked for on
// each call. Any thread.
std::unique_ptr<AutostartRegistration> make_xdg_autostart(std::function<Result<AutostartTarget>()> target);

// The executable of a process's "exe" link, while that path still names it;
// an error once the file was removed or replaced.
Result<std::filesystem::path> executable_behind(const std::filesystem::path& link);
// executable_behind of /proc/self/exe: the running executable.
Result<std::filesystem::path> running_executable();

}  // namespace vellumin
