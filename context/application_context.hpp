#pragma once
// The configuration compiled into the program, built once at start-up.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context/capability.hpp"
#include "context/embedded_assets.hpp"
#include "platform/types.hpp"

namespace vellumin {

struct SemVer {
  uint64_t major = 0, minor = 0, patch = 0;
  std::string pre_release, build;
  bool operator==(const SemVer&) const = default;
};

// Strict semantic-version text, such as "2.0.0" or "1.4.0-rc.1+build.7".
Result<SemVer> parse_semver(std::string_view text);

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string package_name;  // lower-case, distinct from the product name
};

// Sizes in logical pixels; the flags in the order of the window configuration.
struct WindowDefinition {
  std::string label;
  std::string title;
  std::string url;
  double width = 800;
  double height = 600;
  bool create = true;
  bool drag_drop_enabled = true;
  bool center = false;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool fullscreen = false;
  bool focus = true;
  bool focusable = true;
  bool transparent = false;
  bool maximized = false;
  bool visible = true;
  bool decorations = true;
  bool always_on_bottom = false;
  bool always_on_top = false;
  bool visible_on_all_workspaces = false;
  bool content_protected = false;
  bool skip_taskbar = false;
  bool hidden_title = false;
  bool accept_first_mouse = false;
  bool shadow = true;
  bool incognito = false;
  bool zoom_hotkeys_enabled = false;
  bool browser_extensions_enabled = false;
  bool use_https_scheme = false;
};

struct BundleSettings {
  std::vector<std::string> icons;
  std::vector<std::string> external_binaries;
};

struct ApplicationContext {
  std::string product_name;
  SemVer version;
  std::string identifier;  // reverse-domain; names the settings folder
  PackageInfo package;
  std::vector<WindowDefinition> windows;  // in creation order
  BundleSettings bundle;
  std::optional<Icon> default_window_icon;  // 16 x 16 RGBA
  CapabilityGrantTable capability;
  EmbeddedAssetTable assets;
};

// Builds the whole context; `assets` is taken over. Runs on the context thread.
Result<ApplicationContext> build_application_context(EmbeddedAssetTable assets);

}  // namespace vellumin
