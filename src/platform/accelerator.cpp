/*
 * Parses accelerator text such as "CmdOrCtrl+Shift+S" into a Shortcut of modifier bits and one
 * Key, and names keys for display. parse_accelerator splits the text on '+', trims Unicode white
 * space from each part and upper-cases it in ASCII. It then looks each part up first as a modifier
 * and then in key_spellings, a map built on first use. Failures return an AcceleratorError, whose
 * describe() prints the kind and the text through quote_escaped. kKeyNames maps the other way,
 * from Key to its display name, and key_name reads it.
 */
#include "platform/accelerator.hpp"

#include <array>
#include <cstdio>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vellumin {

namespace {

struct NamedKey {
  Key key;
  std::string_view name;
};

// Key::X -> "X": the names the call log and the platforms show.
constexpr auto kKeyNames = std::to_array<NamedKey>({
    {Key::A, "A"}, {Key::B, "B"}, {Key::C, "C"}, {Key::D, "D"}, {Key::E, "E"}, {Key::F, "F"},
    {Key::G, "G"}, {Key::H, "H"}, {Key::I, "I"}, {Key::J, "J"}, {Key::K, "K"}, {Key::L, "L"},
    {Key::M, "M"}, {Key::N, "N"}, {Key::O, "O"}, {Key::P, "P"}, {Key::Q, "Q"}, {Key::R, "R"},
    {Key::S, "S"}, {Key::T, "T"}, {Key::U, "U"}, {Key::V, "V"}, {Key::W, "W"}, {Key::X, "X"},
    {Key::Y, "Y"}, {Key::Z, "Z"},
    {Key::Digit0, "Digit0"}, {Key::Digit1, "Digit1"}, {Key::Digit2, "Digit2"},
    {Key::Digit3, "Digit3"}, {Key::Digit4, "Digit4"}, {Key::Digit5, "Digit5"},
    {Key::Digit6, "Digit6"}, {Key::Digit7, "Digit7"}, {Key::Digit8, "Digit8"},
    {Key::Digit9, "Digit9"},
    {Key::F1, "F1"}, {Key::F2, "F2"}, {Key::F3, "F3"}, {Key::F4, "F4"}, {Key::F5, "F5"},
    {Key::F6, "F6"}, {Key::F7, "F7"}, {Key::F8, "F8"}, {Key::F9, "F9"}, {Key::F10, "F10"},
    {Key::F11, "F11"}, {Key::F12, "F12"}, {Key::F13, "F13"}, {Key::F14, "F14"},
    {Key::F15, "F15"}, {Key::F16, "F16"}, {Key::F17, "F17"}, {Key::F18, "F18"},
    {Key::F19, "F19"}, {Key::F20, "F20"}, {Key::F21, "F21"}, {Key::F22, "F22"},
    {Key::F23, "F23"}, {Key::F24, "F24"},
    {Key::Backquote, "Backquote"}, {Key::Minus, "Minus"}, {Key::Equal, "Equal"},
    {Key::BracketLeft, "BracketLeft"}, {Key::BracketRight, "BracketRight"},
    {Key::Backslash, "Backslash"}, {Key::Semicolon, "Semicolon"}, {Key::Quote, "Quote"},
    {Key::Comma, "Comma"}, {Key::Period, "Period"}, {Key::Slash, "Slash"},
    {Key::ArrowUp, "ArrowUp"}, {Key::ArrowDown, "ArrowDown"}, {Key::ArrowLeft, "ArrowLeft"},
    {Key::ArrowRight, "ArrowRight"},
    {Key::Tab, "Tab"}, {Key::End, "End"}, {Key::Escape, "Escape"}, {Key::Home, "Home"},
    {Key::Pause, "Pause"}, {Key::Enter, "Enter"}, {Key::Space, "Space"}, {Key::Delete, "Delete"},
    {Key::Insert, "Insert"}, {Key::PageUp, "PageUp"}, {Key::PageDown, "PageDown"},
    {Key::Backspace, "Backspace"}, {Key::CapsLock, "CapsLock"}, {Key::NumLock, "NumLock"},
    {Key::ScrollLock, "ScrollLock"}, {Key::PrintScreen, "PrintScreen"},
    {Key::Numpad0, "Numpad0"}, {Key::Numpad1, "Numpad1"}, {Key::Numpad2, "Numpad2"},
    {Key::Numpad3, "Numpad3"}, {Key::Numpad4, "Numpad4"}, {Key::Numpad5, "Numpad5"},
    {Key::Numpad6, "Numpad6"}, {Key::Numpad7, "Numpad7"}, {Key::Numpad8, "Numpad8"},
    {Key::Numpad9, "Numpad9"},
    {Key::NumpadAdd, "NumpadAdd"}, {Key::NumpadDivide, "NumpadDivide"},
    {Key::NumpadDecimal, "NumpadDecimal"}, {Key::NumpadMultiply, "NumpadMultiply"},
    {Key::NumpadSubtract, "NumpadSubtract"}, {Key::NumpadEnter, "NumpadEnter"},
    {Key::NumpadEqual, "NumpadEqual"},
    {Key::AudioVolumeUp, "AudioVolumeUp"}, {Key::AudioVolumeDown, "AudioVolumeDown"},
    {Key::AudioVolumeMute, "AudioVolumeMute"},
    {Key::MediaPlay, "MediaPlay"}, {Key::MediaPause, "MediaPause"},
    {Key::MediaPlayPause, "MediaPlayPause"}, {Key::MediaStop, "MediaStop"},
    {Key::MediaTrackNext, "MediaTrackNext"}, {Key::MediaTrackPrevious, "MediaTrackPrevious"},
});

// Every accepted spelling, upper case, with its key.
const std::unordered_map<std::string, Key>& key_spellings() {
  // A function-local static is initialised once even under concurrent first calls. The map is
  // allocated with new and never freed, so it stays valid for callers during program exit. All its
  // names are upper case because every lookup upper-cases its input first.
  static const auto* table = [] {
    auto* map = new std::unordered_map<std::string, Key>();
    auto add = [map](std::string name, Key key) { map->emplace(std::move(name), key); };
    for (int i = 0; i < 26; ++i) {
      // Relies on Key::A..Key::Z being consecutive enumerators: i=2 gives Key::C, spelled both "C"
      // and "KEYC".
      Key key = Key(int(Key::A) + i);
      std::string letter(1, char('A' + i));
      add(letter, key);
      add("KEY" + letter, key);
    }
    // Bare digits and "DIGIT7" name the main-row keys, while "NUM7" and "NUMPAD7" name Numpad7;
    // both rely on consecutive enumerators.
    for (int i = 0; i < 10; ++i) {
      std::string digit(1, char('0' + i));
      add(digit, Key(int(Key::Digit0) + i));
      add("DIGIT" + digit, Key(int(Key::Digit0) + i));
      add("NUM" + digit, Key(int(Key::Numpad0) + i));
      add("NUMPAD" + digit, Key(int(Key::Numpad0) + i));
    }
    // i=24 maps "F24" to Key(int(F1)+23), which is Key::F24; "F25" has no entry, so it fails as
    // UnsupportedKey.
    for (int i = 1; i <= 24; ++i) add("F" + std::to_string(i), Key(int(Key::F1) + i - 1));
    const std::pair<const char*, Key> named[] = {
        {"`", Key::Backquote}, {"-", Key::Minus}, {"=", Key::Equal}, {"[", Key::BracketLeft},
        {"]", Key::BracketRight}, {"\\", Key::Backslash}, {";", Key::Semicolon},
        {"'", Key::Quote}, {",", Key::Comma}, {".", Key::Period}, {"/", Key::Slash},
        {"UP", Key::ArrowUp}, {"DOWN", Key::ArrowDown}, {"LEFT", Key::ArrowLeft},
        {"RIGHT", Key::ArrowRight}, {"ARROWUP", Key::ArrowUp}, {"ARROWDOWN", Key::ArrowDown},
        {"ARROWLEFT", Key::ArrowLeft}, {"ARROWRIGHT", Key::ArrowRight},
        {"TAB", Key::Tab}, {"END", Key::End}, {"ESC", Key::Escape}, {"ESCAPE", Key::Escape},
        {"HOME", Key::Home}, {"PAUSE", Key::Pause}, {"PAUSEBREAK", Key::Pause},
        {"ENTER", Key::Enter}, {"SPACE", Key::Space}, {"DELETE", Key::Delete},
        {"INSERT", Key::Insert}, {"PAGEUP", Key::PageUp}, {"PAGEDOWN", Key::PageDown},
        {"BACKSPACE", Key::Backspace}, {"CAPSLOCK", Key::CapsLock}, {"NUMLOCK", Key::NumLock},
        {"SCROLLLOCK", Key::ScrollLock}, {"PRINTSCREEN", Key::PrintScreen},
        {"COMMA", Key::Comma}, {"EQUAL", Key::Equal}, {"MINUS", Key::Minus},
        {"QUOTE", Key::Quote}, {"SLASH", Key::Slash}, {"PERIOD", Key::Period},
        {"BACKQUOTE", Key::Backquote}, {"BACKSLASH", Key::Backslash},
        {"SEMICOLON", Key::Semicolon}, {"BRACKETLEFT", Key::BracketLeft},
        {"BRACKETRIGHT", Key::BracketRight},
        {"NUMADD", Key::NumpadAdd}, {"NUMPLUS", Key::NumpadAdd}, {"NUMPADADD", Key::NumpadAdd},
        {"NUMPADPLUS", Key::NumpadAdd}, {"NUMDIVIDE", Key::NumpadDivide},
        {"NUMPADDIVIDE", Key::NumpadDivide}, {"NUMDECIMAL", Key::NumpadDecimal},
        {"NUMPADDECIMAL", Key::NumpadDecimal}, {"NUMMULTIPLY", Key::NumpadMultiply},
        {"NUMPADMULTIPLY", Key::NumpadMultiply}, {"NUMSUBTRACT", Key::NumpadSubtract},
        {"NUMPADSUBTRACT", Key::NumpadSubtract}, {"NUMENTER", Key::NumpadEnter},
        {"NUMPADENTER", Key::NumpadEnter}, {"NUMEQUAL", Key::NumpadEqual},
        {"NUMPADEQUAL", Key::NumpadEqual},
        {"VOLUMEUP", Key::AudioVolumeUp}, {"VOLUMEDOWN", Key::AudioVolumeDown},
        {"VOLUMEMUTE", Key::AudioVolumeMute}, {"AUDIOVOLUMEUP", Key::AudioVolumeUp},
        {"AUDIOVOLUMEDOWN", Key::AudioVolumeDown}, {"AUDIOVOLUMEMUTE", Key::AudioVolumeMute},
        {"MEDIAPLAY", Key::MediaPlay}, {"MEDIAPAUSE", Key::MediaPause},
        {"MEDIAPLAYPAUSE", Key::MediaPlayPause}, {"MEDIASTOP", Key::MediaStop},
        {"MEDIATRACKNEXT", Key::MediaTrackNext}, {"MEDIATRACKPREV", Key::MediaTrackPrevious},
        {"MEDIATRACKPREVIOUS", Key::MediaTrackPrevious},
    };
    // emplace keeps the first entry for a name, so a spelling repeated in this list would not
    // overwrite the earlier mapping.
    for (auto& [name, key] : named) add(name, key);
    return map;
  }();
  return *table;
}

// Expects upper-case input. The CmdOrCtrl spellings set kControl, the same bit as CTRL, so
// "CmdOrCtrl+S" and "Ctrl+S" parse to equal Shortcuts.
std::optional<uint8_t> modifier_of(std::string_view upper) {
  if (upper == "SHIFT") return kShift;
  if (upper == "CTRL" || upper == "CONTROL") return kControl;
  if (upper == "ALT" || upper == "OPTION") return kAlt;
  if (upper == "CMD" || upper == "COMMAND" || upper == "SUPER") return kSuper;
  if (upper == "CMDORCTRL" || upper == "CMDORCONTROL" || upper == "COMMANDORCTRL" ||
      upper == "COMMANDORCONTROL")
    return kControl;
  return std::nullopt;
}

// ASCII only: no name in the tables has another letter, so a non-ASCII
// character can never turn into an accepted name.
std::string to_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return out;
}

// Length in bytes of the Unicode white-space character that `text` starts
// (or ends, with `from_end`) with; 0 when it does not.
size_t white_space_at(std::string_view text, bool from_end) {
  static constexpr std::string_view kMultiByte[] = {
      "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
      "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86",
      "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
      "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80",
  };
  // Returning 0 on empty text ends both trim loops once everything has been stripped.
  if (text.empty()) return 0;
  char edge = from_end ? text.back() : text.front();
  // Space and the one-byte controls 0x09..0x0D: tab, line feed, vertical tab, form feed and
  // carriage return.
  if (edge == ' ' || (edge >= '\t' && edge <= '\r')) return 1;
  // Compares whole byte sequences, so only a complete sequence at the edge is stripped.
  for (auto ws : kMultiByte)
    if (from_end ? text.ends_with(ws) : text.starts_with(ws)) return ws.size();
  return 0;
}

// Strips from the front and then from the back, each loop stopping when white_space_at returns 0:
// " \t Shift " becomes "Shift".
std::string_view trim(std::string_view text) {
  while (size_t n = white_space_at(text, false)) text.remove_prefix(n);
  while (size_t n = white_space_at(text, true)) text.remove_suffix(n);
  return text;
}

// The input must already be upper case, or lower-case spellings miss the table.
std::optional<Key> key_of(std::string_view upper) {
  const auto& table = key_spellings();
  auto it = table.find(std::string(upper));
  if (it == table.end()) return std::nullopt;
  return it->second;
}

std::string_view kind_name(AcceleratorError::Kind kind) {
  switch (kind) {
    case AcceleratorError::Kind::EmptyToken: return "EmptyToken";
    case AcceleratorError::Kind::UnsupportedKey: return "UnsupportedKey";
    case AcceleratorError::Kind::InvalidFormat: return "InvalidFormat";
  }
  // Reached only by a Kind value outside the three enumerators.
  return "InvalidFormat";
}

// Keeps its own copy of the text, which is either the whole accelerator or a single part.
std::unexpected<AcceleratorError> refuse(AcceleratorError::Kind kind, std::string_view text) {
  return std::unexpected(AcceleratorError{kind, std::string(text)});
}

}  // namespace

std::string AcceleratorError::describe() const {
  return std::string(kind_name(kind)) + "(" + quote_escaped(text) + ")";
}

std::expected<Shortcut, AcceleratorError> parse_accelerator(std::string_view text) {
  using Kind = AcceleratorError::Kind;
  // A single part is a key name as it stands: no trimming, no modifiers.
  if (text.find('+') == std::string_view::npos) {
    // With no '+' in the text, a part can only be empty when the whole text is.
    if (text.empty()) return refuse(Kind::EmptyToken, text);
    // This part is not trimmed, so " F9" fails as UnsupportedKey while "Alt+ F9" is trimmed and
    // accepted. A lone "Shift" also fails here, because modifier_of is not consulted.
    auto key = key_of(to_upper(text));
    if (!key) return refuse(Kind::UnsupportedKey, text);
    // No modifiers: "f9" gives Shortcut{0, Key::F9}.
    return Shortcut{0, *key};
  }

  // Key::A is only the default here; the key counts only once have_key is set.
  Shortcut shortcut;
  bool have_key = false;
  size_t start = 0;
  // Using <= yields one more, empty part after a trailing '+': for "Ctrl+", the second pass has
  // start 5 == size(), substr gives "", and the parse returns EmptyToken.
  while (start <= text.size()) {
    size_t end = text.find('+', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view part = trim(text.substr(start, end - start));
    // Steps past the '+'. After the final part, start becomes size()+1, which ends the loop.
    start = end + 1;

    // Catches "Ctrl++S", a leading '+', and parts made only of white space. This check runs before
    // the key check, so "S+" reports EmptyToken, not InvalidFormat.
    if (part.empty()) return refuse(Kind::EmptyToken, text);
    // The key must be the last part: "S+Ctrl" and "Ctrl+A+B" are both refused as InvalidFormat.
    if (have_key) return refuse(Kind::InvalidFormat, text);
    std::string upper = to_upper(part);
    if (auto modifier = modifier_of(upper)) {
      // OR-ing accepts a repeated modifier, so "Shift+Shift+A" counts Shift once. "Cmd+Ctrl+S"
      // sets kSuper|kControl, which is 8|2 = 10.
      shortcut.modifiers |= *modifier;
      continue;
    }
    auto key = key_of(upper);
    // Reports only the trimmed part, in its original case: "Ctrl+ foo" gives
    // UnsupportedKey("foo").
    if (!key) return refuse(Kind::UnsupportedKey, part);
    shortcut.key = *key;
    have_key = true;
  }
  // Every part was a modifier, as in "Ctrl+Shift".
  if (!have_key) return refuse(Kind::InvalidFormat, text);
  return shortcut;
}

// Works on single bytes. Any byte not matched below, including the rest of a multi-byte UTF-8
// character, is copied unchanged.
std::string quote_escaped(std::string_view text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // C1 controls (U+0080..U+009F) are two bytes in UTF-8: C2 80..C2 9F.
    if (c == 0xC2 && i + 1 < text.size()) {
      unsigned char next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) {
        char buffer[16];
        std::snprintf(buffer, sizeof buffer, "\\u{%x}", unsigned(next));
        out += buffer;
        // Skips the continuation byte that was just escaped.
        ++i;
        continue;
      }
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char buffer[16];
          std::snprintf(buffer, sizeof buffer, "\\u{%x}", unsigned(c));
          out += buffer;
        } else {
          // Printable ASCII and bytes from 0x80 up, apart from the C2 pairs handled above.
          out.push_back(char(c));
        }
    }
  }
  out += "\"";
  return out;
}

// Scans kKeyNames in order and returns "Unknown" for a Key value that is not listed there.
std::string_view key_name(Key key) {
  for (const auto& entry : kKeyNames)
    if (entry.key == key) return entry.name;
  return "Unknown";
}

}  // namespace vellumin
