/*
 * Checks the parsing of key texts into codes, then the keyboard events a code produces, which a
 * scoped recorder collects for comparison.
 */
#include "AVBAudioService/KeyStroke.h"

#include <gtest/gtest.h>

#include "platform/input/SendInput.h"

namespace {

// The key sits in the top byte with the modifier flags below it: F20 is 131, so "Alt:F20" gives
// 131 << 24 with the Alt flag. Names are case-sensitive, and a modifier without a key is refused.
TEST(KeyStrokeTest, KeyTexts) {
  const struct {
    const char* text;
    bool parses;
    std::uint32_t code;
  } cases[] = {
      {"KeyZ", true, 0x5A000000},
      {"Ctrl:Shift:KeyS", true, 0x53000000 | kKeyCtrl | kKeyShift},
      {"Alt:F20", true, (131u << 24) | kKeyAlt},
      {"Meta:Digit0", true, (48u << 24) | kKeyMeta},
      {"NumpadEnter", true, 13u << 24},
      {"Enter", true, 13u << 24},
      {"Numpad9", true, 105u << 24},
      {"Period", true, 190u << 24},
      {"keyz", false, 0},
      {"Ctrl:", false, 0},
      {"", false, 0},
      {"F21", false, 0},
  };
  for (const auto& c : cases) {
    std::uint32_t code = 0;
    EXPECT_EQ(ParseKeyStroke(c.text, code), c.parses) << c.text;
    if (c.parses) {
      EXPECT_EQ(code, c.code) << c.text;
    }
  }
}

// Reduces each event to its key and whether it was a release.
std::vector<std::pair<int, bool>> Strokes(const platform::input::ScopedInputRecorder& recorder) {
  std::vector<std::pair<int, bool>> strokes;
  for (const KEYBDINPUT& input : recorder.Events()) {
    EXPECT_EQ(input.wScan, input.wVk);
    strokes.emplace_back(input.wVk, (input.dwFlags & KEYEVENTF_KEYUP) != 0);
  }
  return strokes;
}

// The text names Shift first, yet Ctrl (0x11) goes down first: the code holds flags, not their
// order. Release repeats the press order instead of reversing it.
TEST(KeyStrokeTest, ModifiersAreReleasedInTheOrderTheyWerePressed) {
  platform::input::ScopedInputRecorder recorder;
  std::uint32_t code = 0;
  ASSERT_TRUE(ParseKeyStroke("Shift:Ctrl:KeyS", code));
  DoKeyStroke(code);
  const std::vector<std::pair<int, bool>> expected = {{0x11, false}, {0x10, false}, {'S', false},
                                                      {'S', true},   {0x11, true},  {0x10, true}};
  EXPECT_EQ(Strokes(recorder), expected);
}

TEST(KeyStrokeTest, RefusedEventsDoNotStopTheStroke) {
  platform::input::ScopedInputRecorder recorder(false);
  DoKeyStroke((32u << 24) | kKeyAlt);
  // Alt and the key, each pressed and released, though every event is refused.
  EXPECT_EQ(recorder.Events().size(), 4u);
}

TEST(KeyStrokeTest, CodeZeroSendsNothing) {
  platform::input::ScopedInputRecorder recorder;
  DoKeyStroke(0);
  EXPECT_TRUE(recorder.Events().empty());
}

}  // namespace
