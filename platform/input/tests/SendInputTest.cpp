/*
 * Checks SendInput through its returned count and, with a recorder in place, through the captured
 * events. The last test sends to a real display and is skipped where there is none.
 */
#include "platform/input/SendInput.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

INPUT Key(WORD vk, DWORD flags) { return INPUT{INPUT_KEYBOARD, KEYBDINPUT{vk, vk, flags, 0, 0}}; }

TEST(SendInputTest, RecorderTakesEachKeyEventInOrder) {
  platform::input::ScopedInputRecorder recorder;
  // The two 'S' events differ only in their flags, so the checks on indexes 1 and 2 would notice a
  // swapped order.
  INPUT inputs[] = {Key(0x11, 0), Key('S', 0), Key('S', KEYEVENTF_KEYUP), Key(0x11, KEYEVENTF_KEYUP)};
  EXPECT_EQ(SendInput(4, inputs, sizeof(INPUT)), 4u);
  const auto events = recorder.Events();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[1].wVk, 'S');
  EXPECT_EQ(events[2].dwFlags, KEYEVENTF_KEYUP);
}

TEST(SendInputTest, RefusedEventsAndBadCallsInsertNothing) {
  platform::input::ScopedInputRecorder recorder(false);
  INPUT input = Key('A', 0);
  EXPECT_EQ(SendInput(1, &input, sizeof(INPUT)), 0u);
  EXPECT_EQ(SendInput(1, &input, sizeof(INPUT) - 1), 0u);
  EXPECT_EQ(SendInput(1, nullptr, sizeof(INPUT)), 0u);
  input.type = 0;
  EXPECT_EQ(SendInput(1, &input, sizeof(INPUT)), 0u);
  // The first call was refused yet still recorded; the wrong size, the null array and type 0 never
  // reach the recorder.
  EXPECT_EQ(recorder.Events().size(), 1u);
}

}  // namespace

namespace {

// Needs an X server with XTest (xvfb-run gives one).
TEST(SendInputTest, KeysReachTheDisplay) {
  if (std::getenv("DISPLAY") == nullptr) {
    GTEST_SKIP() << "no display";
  }
  INPUT inputs[] = {Key('Q', 0), Key('Q', KEYEVENTF_KEYUP), Key(0xFF, 0)};
  // The last key has no X symbol.
  EXPECT_EQ(SendInput(3, inputs, sizeof(INPUT)), 2u);
}

}  // namespace
