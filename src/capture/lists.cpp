#include "capture/lists.hpp"

#include <optional>
#include <utility>

namespace vellumin {

namespace {

constexpr std::string_view kProductName = "Vellumin";
// Smaller windows are tool tips, docks and the like: nothing worth recording.
constexpr uint32_t kMinWindowSide = 50;

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// One UTF-8 sequence at the front of `s`: its code point and length, or
// length 0 when ill-formed (overlong forms and surrogates included).
std::pair<char32_t, size_t> decode_utf8(std::string_view s) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char lead = byte(0);
  if (lead < 0x80) return {lead, 1};
  size_t length;
  char32_t c;
  char32_t least;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, c = lead & 0x1F, least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, c = lead & 0x0F, least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, c = lead & 0x07, least = 0x10000;
  } else {
    return {0, 0};
  }
  if (s.size() < length) return {0, 0};
  for (size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return {0, 0};
    c = (c << 6) | (byte(i) & 0x3F);
  }
  if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return {0, 0};
  return {c, length};
}

// Empty once Unicode white space is trimmed from both ends, i.e. nothing but
// white space. Bytes that are not UTF-8 are no white space.
bool is_blank(std::string_view text) {
  while (!text.empty()) {
    auto [c, length] = decode_utf8(text);
    if (length == 0 || !is_white_space(c)) return false;
    text.remove_prefix(length);
  }
  return true;
}

// The next window from `next` on that passes the filter; advances `next`.
// x and y are read only for a window that passes.
std::optional<WindowInfo> next_window_info(std::vector<std::unique_ptr<ScreenWindow>>& windows,
                                           size_t& next, std::string_view package_name) {
  while (next < windows.size()) {
    ScreenWindow& w = *windows[next++];
    auto minimized = w.is_minimized();
    if (!minimized || *minimized) continue;
    std::string title = w.title().value_or(std::string());
    std::string app_name = w.app_name().value_or(std::string());
    auto width = w.width();
    auto height = w.height();
    if (!height || *height < kMinWindowSide || !width || *width < kMinWindowSide) continue;
    if (is_blank(title) || contains_product_name(title) || contains_product_name(app_name)) continue;
    if (app_name == package_name) continue;

    WindowInfo info;
    info.id = static_cast<uint32_t>(w.handle());
    info.title = std::move(title);
    info.app_name = std::move(app_name);
    info.x = w.x().value_or(0);
    info.y = w.y().value_or(0);
    info.width = *width;
    info.height = *height;
    return info;
  }
  return std::nullopt;
}

}  // namespace

bool contains_product_name(std::string_view text) {
  return text.find(kProductName) != std::string_view::npos;
}

Result<std::vector<MonitorInfo>> list_monitors(App& app) {
  auto monitors = app.screen().all_monitors();
  if (!monitors) return fail(std::move(monitors.error()));
  std::vector<MonitorInfo> out;
  out.reserve(monitors->size());
  for (auto& m : *monitors) {
    // Each failing getter gives its zero value; the monitor is still listed.
    MonitorInfo info;
    info.name = m->name().value_or(std::string());
    info.x = m->x().value_or(0);
    info.y = m->y().value_or(0);
    info.width = m->width().value_or(0);
    info.height = m->height().value_or(0);
    info.is_primary = m->is_primary().value_or(false);
    out.push_back(std::move(info));
  }
  return out;
}

Result<std::vector<WindowInfo>> list_windows(App& app) {
  auto windows = app.screen().all_windows();
  if (!windows) return fail(std::move(windows.error()));
  const std::string& package_name = app.context().package.package_name;
  std::vector<WindowInfo> out;
  size_t next = 0;
  while (auto info = next_window_info(*windows, next, package_name)) out.push_back(std::move(*info));
  return out;
}

}  // namespace vellumin
