// Response ring book-keeping: new slots by token change, overrun skipping only
// the overwritten oldest, and the jump to a slot that carries the wanted token.

#include <gtest/gtest.h>

#include <vector>

#include "WDM/ResponseRing.h"

namespace {

class ResponseRingTest : public ::testing::Test {
 protected:
  void SetUp() override { ring_.Reset(memory_.data()); }
  // The token is the first byte of a slot. The memory starts zeroed, so a nonzero token counts as
  // a change.
  void Write(LONG slot, UCHAR token) { memory_[slot * kResponseSlotBytes] = token; }

  std::vector<UCHAR> memory_ = std::vector<UCHAR>(kResponseSlots * kResponseSlotBytes);
  ResponseRing ring_;
};

TEST_F(ResponseRingTest, TakesNewSlotsInOrder) {
  LONG skipped = 0;
  EXPECT_EQ(ring_.TakeNext(&skipped), -1);
  Write(0, 0x22);
  Write(1, 0x23);
  EXPECT_TRUE(ring_.ScanNew());
  // A second scan finds no token that differs from the last scan, so nothing is new.
  EXPECT_FALSE(ring_.ScanNew());
  EXPECT_EQ(ring_.TakeNext(&skipped), 0);
  EXPECT_EQ(ring_.TakeNext(&skipped), 1);
  EXPECT_EQ(ring_.TakeNext(&skipped), -1);
}

// Tokens 0x20 to 0x27 fill slots 0 to 7, then 0x28 overwrites slot 0 before anything was read.
// Reading therefore starts at slot 1 with one skipped, and slot 0 comes last with its newer
// response.
TEST_F(ResponseRingTest, NinthResponseSkipsOnlyTheOverwrittenOldest) {
  for (LONG i = 0; i < 9; ++i) {
    Write(i % kResponseSlots, static_cast<UCHAR>(0x20 + i));
    EXPECT_TRUE(ring_.ScanNew());
  }
  LONG skipped = 0;
  EXPECT_EQ(ring_.TakeNext(&skipped), 1);
  EXPECT_EQ(skipped, 1);
  std::vector<LONG> rest;
  for (LONG slot; (slot = ring_.TakeNext(&skipped)) >= 0;) rest.push_back(slot);
  EXPECT_EQ(rest, (std::vector<LONG>{2, 3, 4, 5, 6, 7, 0}));
}

TEST_F(ResponseRingTest, TokenFoundInAnotherSlotMovesTheReadPositionBehindIt) {
  Write(0, 0x80);
  Write(1, 0x81);
  Write(2, 0x25);
  Write(3, 0x82);
  ring_.ScanNew();
  LONG skipped = 0;
  EXPECT_EQ(ring_.TakeNext(&skipped), 0);
  // Only slot 0 was taken, so the jump to slot 2 passes over slot 1, and the next read gives slot
  // 3. A token found nowhere answers -1.
  EXPECT_EQ(ring_.FindToken(0x25), 2);
  EXPECT_EQ(ring_.TakeNext(&skipped), 3);
  EXPECT_EQ(ring_.TakeNext(&skipped), -1);
  EXPECT_EQ(ring_.FindToken(0x3F), -1);
}

}  // namespace
