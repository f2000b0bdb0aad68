/*
 * Tests the keyboard shortcut parser as a grammar. Two parameterized suites carry the accepted
 * texts, with their modifier bits and key, and the refused texts, with the error kind and the text
 * the error holds. Further tests check that case and order make no difference, that every key name
 * parses back to its key, and the formats of describe() and quote_escaped(). In the cases shown, a
 * text is split on '+', each part of a multi-part text is trimmed, ASCII letters match in any
 * case, and modifiers must come before exactly one final key.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/accelerator.hpp"

namespace vellumin {
namespace {

using Kind = AcceleratorError::Kind;

// The defaults spell CmdOrCtrl, which these cases expect to set the control bit, so
// CmdOrCtrl+Shift gives Control|Shift.
constexpr uint8_t kCtrlShift = kControl | kShift;

struct Accepted {
  const char* text;
  uint8_t modifiers;
  Key key;
};

// Lets gtest name a failing parameter by its escaped text, so tabs, newlines and non-ASCII bytes
// in a case print readably.
void PrintTo(const Accepted& c, std::ostream* os) { *os << quote_escaped(c.text); }

class AcceptedAccelerator : public ::testing::TestWithParam<Accepted> {};

// The assert stops the case before the field checks, which would read the value of a refused
// result.
TEST_P(AcceptedAccelerator, Parses) {
  const auto& c = GetParam();
  auto parsed = parse_accelerator(c.text);
  ASSERT_TRUE(parsed) << c.text << ": " << parsed.error().describe();
  EXPECT_EQ(parsed->modifiers, c.modifiers) << c.text;
  EXPECT_EQ(parsed->key, c.key) << c.text << " gave " << key_name(parsed->key);
}

// Modifiers are bits ORed together, so naming one twice collapses: Shift+Shift gives kShift alone,
// and Ctrl+CmdOrCtrl gives kControl because both spellings set the same bit.
INSTANTIATE_TEST_SUITE_P(
    Grammar, AcceptedAccelerator,
    ::testing::Values(
        // The defaults, and the same written in lower case with blanks around the plus signs.
        Accepted{"CmdOrCtrl+Shift+S", kCtrlShift, Key::S},
        Accepted{"ctrl + shift + s", kCtrlShift, Key::S},
        Accepted{"CmdOrCtrl+Shift+T", kCtrlShift, Key::T},
        Accepted{"Ctrl+Alt+R", kControl | kAlt, Key::R},
        // Single keys, as the recording keys are written.
        Accepted{"F9", 0, Key::F9}, Accepted{"F10", 0, Key::F10},
        Accepted{"Escape", 0, Key::Escape}, Accepted{"esc", 0, Key::Escape},
        Accepted{"F1", 0, Key::F1}, Accepted{"F24", 0, Key::F24},
        // Blanks after a plus sign are trimmed; tabs and no-break spaces too.
        Accepted{"Shift+ F9", kShift, Key::F9}, Accepted{"Shift+\tF9\n", kShift, Key::F9},
        Accepted{"Ctrl+\xC2\xA0S\xE3\x80\x80", kControl, Key::S},
        // Naming a modifier twice is allowed.
        Accepted{"Shift+Shift+S", kShift, Key::S},
        Accepted{"Ctrl+CmdOrCtrl+S", kControl, Key::S},
        // Every modifier spelling.
        Accepted{"Shift+A", kShift, Key::A}, Accepted{"Ctrl+A", kControl, Key::A},
        Accepted{"Control+A", kControl, Key::A}, Accepted{"Alt+A", kAlt, Key::A},
        Accepted{"Option+A", kAlt, Key::A}, Accepted{"Cmd+A", kSuper, Key::A},
        Accepted{"Command+A", kSuper, Key::A}, Accepted{"Super+A", kSuper, Key::A},
        Accepted{"CmdOrCtrl+A", kControl, Key::A}, Accepted{"CmdOrControl+A", kControl, Key::A},
        Accepted{"CommandOrCtrl+A", kControl, Key::A},
        Accepted{"cOmMaNdOrCoNtRoL+a", kControl, Key::A},
        Accepted{"Super+Ctrl+Alt+Shift+Z", kSuper | kControl | kAlt | kShift, Key::Z},
        // A sample of key spellings.
        Accepted{"KeyA", 0, Key::A}, Accepted{"keyz", 0, Key::Z}, Accepted{"5", 0, Key::Digit5},
        Accepted{"Digit0", 0, Key::Digit0}, Accepted{"`", 0, Key::Backquote},
        Accepted{"-", 0, Key::Minus}, Accepted{"=", 0, Key::Equal},
        Accepted{"[", 0, Key::BracketLeft}, Accepted{"]", 0, Key::BracketRight},
        Accepted{"\\", 0, Key::Backslash}, Accepted{";", 0, Key::Semicolon},
        Accepted{"'", 0, Key::Quote}, Accepted{"Ctrl+,", kControl, Key::Comma},
        Accepted{".", 0, Key::Period}, Accepted{"/", 0, Key::Slash},
        Accepted{"Up", 0, Key::ArrowUp}, Accepted{"ArrowLeft", 0, Key::ArrowLeft},
        Accepted{"PauseBreak", 0, Key::Pause}, Accepted{"PrintScreen", 0, Key::PrintScreen},
        Accepted{"Space", 0, Key::Space}, Accepted{"Alt+Tab", kAlt, Key::Tab},
        Accepted{"Num0", 0, Key::Numpad0}, Accepted{"Numpad9", 0, Key::Numpad9},
        Accepted{"NumPlus", 0, Key::NumpadAdd}, Accepted{"NumpadEqual", 0, Key::NumpadEqual},
        Accepted{"NumEnter", 0, Key::NumpadEnter}, Accepted{"VolumeUp", 0, Key::AudioVolumeUp},
        Accepted{"AudioVolumeMute", 0, Key::AudioVolumeMute},
        Accepted{"MediaTrackPrev", 0, Key::MediaTrackPrevious},
        Accepted{"MediaPlayPause", 0, Key::MediaPlayPause},
        Accepted{"Comma", 0, Key::Comma}, Accepted{"BracketRight", 0, Key::BracketRight}));

// The error text depends on the kind: unknown keys carry only the refused part, trimmed, while
// empty-part and format errors carry the whole input.
struct Refused {
  const char* text;
  Kind kind;
  const char* error_text;  // what the error carries
};

void PrintTo(const Refused& c, std::ostream* os) { *os << quote_escaped(c.text); }

class RefusedAccelerator : public ::testing::TestWithParam<Refused> {};

// Kind and text are both checked, because several inputs share a kind but differ in which text
// they report.
TEST_P(RefusedAccelerator, IsRefusedWithKindAndText) {
  const auto& c = GetParam();
  auto parsed = parse_accelerator(c.text);
  ASSERT_FALSE(parsed) << c.text << " was accepted";
  EXPECT_EQ(parsed.error().kind, c.kind) << c.text << ": " << parsed.error().describe();
  EXPECT_EQ(parsed.error().text, c.error_text) << c.text;
}

// The cases fix the order of checks. An empty part wins over a misplaced key ("S+"), and a
// trailing modifier is a format error ("CmdOrCtrl+Shift"). An unknown name is reported as an
// unsupported key even where a modifier is expected ("Hyper+S"). A single part skips trimming, so
// " F9" fails, and "" alone is an empty part.
INSTANTIATE_TEST_SUITE_P(
    Grammar, RefusedAccelerator,
    ::testing::Values(
        // No function key above F24, and no other spelling of one.
        Refused{"F25", Kind::UnsupportedKey, "F25"}, Refused{"F0", Kind::UnsupportedKey, "F0"},
        Refused{"F09", Kind::UnsupportedKey, "F09"},
        // A single part must be a key: a modifier alone is an unknown key.
        Refused{"Shift", Kind::UnsupportedKey, "Shift"},
        Refused{"CmdOrCtrl", Kind::UnsupportedKey, "CmdOrCtrl"},
        // A single part is not trimmed.
        Refused{" F9", Kind::UnsupportedKey, " F9"},
        Refused{"   ", Kind::UnsupportedKey, "   "},
        Refused{"", Kind::EmptyToken, ""},
        // A part after the key, or no key at all: the whole text.
        Refused{"S+Shift", Kind::InvalidFormat, "S+Shift"},
        Refused{"CmdOrCtrl+S+T", Kind::InvalidFormat, "CmdOrCtrl+S+T"},
        Refused{"CmdOrCtrl+Shift", Kind::InvalidFormat, "CmdOrCtrl+Shift"},
        Refused{"Ctrl + Alt", Kind::InvalidFormat, "Ctrl + Alt"},
        // Empty parts: the space bar recorded as a blank, the plus key, stray plus signs.
        Refused{"CmdOrCtrl+ ", Kind::EmptyToken, "CmdOrCtrl+ "},
        Refused{"CmdOrCtrl+Shift++", Kind::EmptyToken, "CmdOrCtrl+Shift++"},
        Refused{"+", Kind::EmptyToken, "+"}, Refused{"+S", Kind::EmptyToken, "+S"},
        Refused{"Ctrl++S", Kind::EmptyToken, "Ctrl++S"},
        // Parts are read in order: an empty part after the key is still an empty part.
        Refused{"S+", Kind::EmptyToken, "S+"},
        // Unknown keys carry the refused part, trimmed, in the case it was written.
        Refused{"!", Kind::UnsupportedKey, "!"}, Refused{"Shift+%", Kind::UnsupportedKey, "%"},
        Refused{"Ctrl+ Foo ", Kind::UnsupportedKey, "Foo"},
        Refused{"Hyper+S", Kind::UnsupportedKey, "Hyper"},
        Refused{"ContextMenu", Kind::UnsupportedKey, "ContextMenu"},
        Refused{"Ctrl+Numpad10", Kind::UnsupportedKey, "Numpad10"},
        // Only ASCII letters fold: the long s is no S.
        Refused{"Ctrl+\xC5\xBF", Kind::UnsupportedKey, "\xC5\xBF"}));

// The parsed values compare equal with ==, so "SHIFT+ctrl+S" equals the default even though the
// modifiers are written in another order and case.
TEST(AcceleratorGrammar, CaseAndBlanksDoNotChangeTheShortcut) {
  auto reference = parse_accelerator("CmdOrCtrl+Shift+S").value();
  EXPECT_EQ(parse_accelerator("ctrl + shift + s").value(), reference);
  EXPECT_EQ(parse_accelerator("SHIFT+ctrl+S").value(), reference);
}

// Walks every enumerator from 0 up to MediaTrackPrevious and requires key_name to give a spelling
// that parses alone, with no modifier bits, to the same key.
TEST(AcceleratorGrammar, EveryKeyNameParsesBackToItsKey) {
  for (int i = 0; i <= int(Key::MediaTrackPrevious); ++i) {
    Key key = Key(i);
    std::string name(key_name(key));
    auto parsed = parse_accelerator(name);
    ASSERT_TRUE(parsed) << "key " << i << " named " << name;
    EXPECT_EQ(parsed->key, key) << name;
    EXPECT_EQ(parsed->modifiers, 0) << name;
  }
  // Letters are named bare ("S", not "KeyS"), while digits keep the prefix ("Digit7", not "7").
  EXPECT_EQ(key_name(Key::S), "S");
  EXPECT_EQ(key_name(Key::F24), "F24");
  EXPECT_EQ(key_name(Key::Digit7), "Digit7");
}

// describe() writes the kind's name, then the text in parentheses, quoted and escaped by the same
// rules as quote_escaped.
TEST(AcceleratorError, DescribeQuotesAndEscapesTheText) {
  struct Case {
    AcceleratorError error;
    const char* described;
  };
  const Case cases[] = {
      {{Kind::EmptyToken, "CmdOrCtrl+ "}, R"(EmptyToken("CmdOrCtrl+ "))"},
      {{Kind::UnsupportedKey, "F25"}, R"(UnsupportedKey("F25"))"},
      {{Kind::InvalidFormat, "S+Shift"}, R"(InvalidFormat("S+Shift"))"},
      {{Kind::UnsupportedKey, "a\"b\\c"}, R"(UnsupportedKey("a\"b\\c"))"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.describe(), c.described);
}

// The parser's own errors carry the trimmed part: "Shift+ F25" reports "F25", and a bare quote key
// comes out escaped as "\"".
TEST(AcceleratorError, DescribesTheRefusalsOfTheParser) {
  EXPECT_EQ(parse_accelerator("CmdOrCtrl+Shift").error().describe(),
            R"(InvalidFormat("CmdOrCtrl+Shift"))");
  EXPECT_EQ(parse_accelerator("Shift+ F25").error().describe(), R"(UnsupportedKey("F25"))");
  EXPECT_EQ(parse_accelerator("Ctrl+\"").error().describe(), R"(UnsupportedKey("\""))");
}

TEST(QuoteEscaped, EscapesQuotesBackslashesAndControlCharacters) {
  struct Case {
    std::string text;
    const char* quoted;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"CmdOrCtrl+Shift+S", R"("CmdOrCtrl+Shift+S")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"C:\\keys", R"("C:\\keys")"},
      {"a\nb\tc\rd", R"("a\nb\tc\rd")"},
      {std::string("nul\0", 4), R"("nul\0")"},
      {"\x1b[1m\x7f", R"("\u{1b}[1m\u{7f}")"},
      {"next\xC2\x85line", R"("next\u{85}line")"},
      {"caf\xC3\xA9 \xE2\x82\xAC", "\"caf\xC3\xA9 \xE2\x82\xAC\""},
  };
  for (const auto& c : cases) EXPECT_EQ(quote_escaped(c.text), c.quoted) << c.text;
}

}  // namespace
}  // namespace vellumin
