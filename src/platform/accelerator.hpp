#pragma once
// The accelerator grammar the global-shortcut registry speaks, shared by the
// capture hotkeys and the recording keys:
// "CmdOrCtrl+Shift+S", "F9", "Escape".
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace vellumin {

enum Modifier : uint8_t {
  kShift = 1 << 0,
  kControl = 1 << 1,
  kAlt = 1 << 2,
  kSuper = 1 << 3,  // the Windows / Command key
};

enum class Key : uint16_t {
  A, B, C, D, E, F, G, H, I, J, K, L, M, N, O, P, Q, R, S, T, U, V, W, X, Y, Z,
  Digit0, Digit1, Digit2, Digit3, Digit4, Digit5, Digit6, Digit7, Digit8, Digit9,
  F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
  F13, F14, F15, F16, F17, F18, F19, F20, F21, F22, F23, F24,
  Backquote, Minus, Equal, BracketLeft, BracketRight, Backslash, Semicolon, Quote,
  Comma, Period, Slash,
  ArrowUp, ArrowDown, ArrowLeft, ArrowRight,
  Tab, End, Escape, Home, Pause, Enter, Space, Delete, Insert, PageUp, PageDown,
  Backspace, CapsLock, NumLock, ScrollLock, PrintScreen,
  Numpad0, Numpad1, Numpad2, Numpad3, Numpad4, Numpad5, Numpad6, Numpad7, Numpad8, Numpad9,
  NumpadAdd, NumpadDivide, NumpadDecimal, NumpadMultiply, NumpadSubtract, NumpadEnter,
  NumpadEqual,
  AudioVolumeUp, AudioVolumeDown, AudioVolumeMute,
  MediaPlay, MediaPause, MediaPlayPause, MediaStop, MediaTrackNext, MediaTrackPrevious,
};

// A parsed shortcut: a set of modifiers and exactly one key.
struct Shortcut {
  uint8_t modifiers = 0;  // Modifier bits
  Key key = Key::A;
  bool operator==(const Shortcut&) const = default;
  // A stable id for the pair, as the registry reports it with key events.
  uint32_t id() const { return (uint32_t(modifiers) << 16) | uint32_t(key); }
};

struct AcceleratorError {
  enum class Kind { EmptyToken, UnsupportedKey, InvalidFormat };
  Kind kind;
  // UnsupportedKey: the refused key part as written; otherwise the whole text.
  std::string text;
  // `UnsupportedKey("F25")`: the kind, then the text quoted and escaped.
  std::string describe() const;
};

std::expected<Shortcut, AcceleratorError> parse_accelerator(std::string_view text);

// `"a\"b"`: double quotes around, `"` and `\` escaped, control characters as escapes.
std::string quote_escaped(std::string_view text);

std::string_view key_name(Key key);

}  // namespace vellumin
