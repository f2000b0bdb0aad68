#pragma once
// Value types shared by the commands, the page answers and the platforms.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vellumin {

// Physical pixels of the virtual desktop throughout.
struct MonitorInfo {
  std::string name;
  int32_t x = 0;
  int32_t y = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  bool is_primary = false;
  bool operator==(const MonitorInfo&) const = default;
};

struct WindowInfo {
  uint32_t id = 0;
  std::string title;
  std::string app_name;
  int32_t x = 0;
  int32_t y = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  bool operator==(const WindowInfo&) const = default;
};

struct CaptureResult {
  std::string data_url;
  uint32_t width = 0;
  uint32_t height = 0;
};

// (capture-hotkey id, accelerator text); an empty accelerator means "no hotkey".
struct HotkeyBinding {
  std::string id;
  std::string accelerator;
  bool operator==(const HotkeyBinding&) const = default;
};

// 8-bit RGBA, not premultiplied, rows top to bottom, width * height * 4 bytes.
struct RgbaImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> pixels;
};

// A window's or the tray's icon.
struct Icon {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgba;  // width * height * 4, not premultiplied
};

// A monitor as the window manager reports it: the whole rectangle (taskbar
// area included), its work area and its scale factor.
struct Monitor {
  std::string name;
  int32_t x = 0;
  int32_t y = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  int32_t work_x = 0;
  int32_t work_y = 0;
  uint32_t work_width = 0;
  uint32_t work_height = 0;
  double scale_factor = 1.0;
  bool operator==(const Monitor&) const = default;
};

// The pointer: whole physical pixels carried as doubles.
struct PointerPosition {
  double x = 0;
  double y = 0;
};

struct PhysicalPosition {
  int32_t x = 0;
  int32_t y = 0;
};

struct PhysicalSize {
  uint32_t width = 0;
  uint32_t height = 0;
};

// A rectangle in physical pixels, relative to a window's top-left corner.
struct PixelRect {
  int32_t x = 0;
  int32_t y = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  bool operator==(const PixelRect&) const = default;
};

}  // namespace vellumin
