/*
 * Shared helpers of the platform layer: an OS error code as text, one flushed line on standard
 * error, the event-name check, the services' names, and arbitrary bytes or paths as well-formed
 * UTF-8. Each function stands alone and keeps no state.
 */
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/app_runtime.hpp"
#include "platform/command_bridge.hpp"
#include "platform/file_system.hpp"
#include "platform/result.hpp"

namespace vellumin {

std::string os_error_text(int code) {
  char buffer[256];
  // GNU strerror_r returns the message, which may or may not live in `buffer`.
  const char* message = strerror_r(code, buffer, sizeof buffer);
  // The text always ends in the code: code 2 gives "<message> (os error 2)".
  return std::string(message) + " (os error " + std::to_string(code) + ")";
}

void write_stderr_line(std::string_view line) {
  std::string text;
  text.reserve(line.size() + 1);
  // The line and its newline are built in one buffer so they go out in a single fwrite. The flush
  // makes the line show at once even when standard error is buffered.
  text.append(line).push_back('\n');
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

bool check_event_name(std::string_view name) {
  if (name.empty()) return false;
  // The bytes are read as unsigned, so those of 0x80 and above fall outside every range and any
  // non-ASCII byte fails. "a.b" fails at the dot.
  for (unsigned char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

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
  // Reached only for a value outside the listed enumerators.
  return "unknown";
}

std::string utf8_lossy(std::string_view bytes) {
  static constexpr char kReplacement[] = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t n = bytes.size();
  size_t i = 0;
  while (i < n) {
    unsigned char c = s[i];
    if (c < 0x80) {
      out.push_back(char(c));
      ++i;
      continue;
    }
    // Expected length and the allowed range of the second byte (Unicode table 3-7).
    size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) len = 2;
    else if (c == 0xE0) len = 3, lo = 0xA0;
    else if (c >= 0xE1 && c <= 0xEC) len = 3;
    else if (c == 0xED) len = 3, hi = 0x9F;
    else if (c >= 0xEE && c <= 0xEF) len = 3;
    else if (c == 0xF0) len = 4, lo = 0x90;
    else if (c >= 0xF1 && c <= 0xF3) len = 4;
    else if (c == 0xF4) len = 4, hi = 0x8F;
    if (len == 0) {
      out += kReplacement;
      ++i;
      continue;
    }
    // Consume the longest valid prefix; a broken sequence becomes one U+FFFD.
    size_t j = i + 1;
    bool valid = true;
    for (size_t k = 1; k < len; ++k, ++j) {
      // Only the second byte has a narrowed range; later ones take any continuation byte. A
      // truncated E2 82 at the end passes k=1, then j reaches n: one replacement, and i becomes n.
      // For E0 80 the second byte fails and j stays i+1, so the 80 is read next as a lone byte and
      // gives a second replacement.
      unsigned char lo_k = k == 1 ? lo : 0x80, hi_k = k == 1 ? hi : 0xBF;
      if (j >= n || s[j] < lo_k || s[j] > hi_k) {
        valid = false;
        break;
      }
    }
    if (valid) out.append(bytes.substr(i, len));
    else out += kReplacement;
    i = j;
  }
  return out;
}

std::string to_string_lossy(const std::filesystem::path& path) { return utf8_lossy(path.native()); }

}  // namespace vellumin
