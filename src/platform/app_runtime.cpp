/*
 * Maps each Service to its lower-case group name, for example ProcessRunner to "shell" and
 * SettingsStore to "store".
 */
#include "platform/app_runtime.hpp"

namespace vellumin {

std::string_view service_name(Service service) {
  switch (service) {
    case Service::SingleInstance: return "single-instance";
    case Service::Autostart: return "autostart";
    case Service::ProcessRunner: return "shell";
    case Service::LinkOpener: return "opener";
    case Service::Dialog: return "dialog";
    case Service::FileAccess: return "fs";
    case Service::SettingsStore: return "store";
    case Service::Clipboard: return "clipboard-manager";
    case Service::Notifications: return "notification";
    case Service::GlobalShortcuts: return "global-shortcut";
  }
  // Reached only by a Service value outside the enumerators, such as one cast from an integer.
  return "unknown";
}

}  // namespace vellumin
