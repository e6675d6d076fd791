/*
 * Compares the whole text InWords returns, for statuses with an entry in its table and for one
 * without.
 */
#include "tools/command-line/StatusWords.h"

#include <gtest/gtest.h>

namespace {

struct Case {
  NTSTATUS status;
  const char* words;
};

TEST(StatusWordsTest, AStatusIsSaidInWordsWithItsCodeAfter) {
  // The last status has no phrase of its own, so it shows the general one with the code kept.
  const Case cases[] = {
      {STATUS_OBJECT_NAME_NOT_FOUND, "no such name [c0000034]"},
      {STATUS_DEVICE_BUSY, "the kernel host is busy: every place is taken; try again [80000011]"},
      {STATUS_DEVICE_NOT_READY, "the device is not ready [c00000a3]"},
      {static_cast<NTSTATUS>(0xC0001234), "the driver refused [c0001234]"},
  };
  for (const Case& c : cases) EXPECT_EQ(tools::InWords(c.status), c.words);
}

}  // namespace
