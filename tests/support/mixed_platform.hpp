/*
 * Hands each Platform service either to the object a test has set here or to the embedded
 * TestPlatform, so a test can drive real windows, page windows, processes or files while every
 * other service stays in memory. The choice is made on every call, so a pointer set or cleared
 * between calls takes effect at the next one. The runtime, bridge, screen, shortcuts, tray,
 * settings, clipboard, dialogs, opener, autostart, single-instance guard and tasks always come
 * from memory.
 */
#pragma once
// The tests' platform with some of its services replaced by real ones: what
// a test sets here is used, the in-memory platform's service otherwise.
#include <optional>

#include "test_platform.hpp"

namespace vellumin {

class MixedPlatform : public Platform {
 public:
  TestPlatform memory;
  // Not owned: a set pointer must stay valid for as long as the platform may hand it out, and null
  // falls back to memory's service.
  WindowManager* real_windows = nullptr;
  PageWindows* real_page_windows = nullptr;
  SidecarProcess* real_processes = nullptr;
  FileSystem* real_files = nullptr;
  // Empty means memory.encoder_profile() is asked each time; a set profile is returned by value
  // instead.
  std::optional<EncoderProfile> real_profile;

  AppRuntime& runtime() override { return memory.runtime(); }
  WindowManager& windows() override { return real_windows ? *real_windows : memory.windows(); }
  PageWindows& page_windows() override { return real_page_windows ? *real_page_windows : memory.page_windows(); }
  CommandBridge& bridge() override { return memory.bridge(); }
  ScreenCapture& screen() override { return memory.screen(); }
  GlobalShortcutRegistry& shortcuts() override { return memory.shortcuts(); }
  TrayIcon& tray() override { return memory.tray(); }
  SettingsStore& settings() override { return memory.settings(); }
  SidecarProcess& processes() override { return real_processes ? *real_processes : memory.processes(); }
  FileSystem& files() override { return real_files ? *real_files : memory.files(); }
  ClipboardImageWriter& clipboard() override { return memory.clipboard(); }
  FileSaveDialog& dialogs() override { return memory.dialogs(); }
  LinkOpener& opener() override { return memory.opener(); }
  AutostartRegistration& autostart() override { return memory.autostart(); }
  SingleInstanceGuard& single_instance() override { return memory.single_instance(); }
  TaskRuntime& tasks() override { return memory.tasks(); }
  EncoderProfile encoder_profile() override { return real_profile ? *real_profile : memory.encoder_profile(); }
};

}  // namespace vellumin
