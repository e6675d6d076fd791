// The book-keeping of the rings the device writes into host memory: audio
// positions into the time-stamp history, and MIDI input delivered behind the
// scan with an overflow that drops what was not delivered.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "WDM/MidiInputRing.h"
#include "WDM/PositionRing.h"

namespace {

class PositionRingTest : public ::testing::Test {
 protected:
  void SetUp() override { ring_.Reset(memory_); }
  // The device's entry `index` with a new sequence value.
  void Write(LONG index, ULONG deviceTime) {
    AudioPositionEntry entry{};
    if (++sequence_ == 0) sequence_ = 1;  // 0 is a cleared entry's
    entry.sequence = sequence_;
    entry.deviceTime = deviceTime;
    std::memcpy(memory_ + index * sizeof entry, &entry, sizeof entry);
  }

  alignas(16) UCHAR memory_[kPositionRingBytes] = {};
  UCHAR sequence_ = 0;
  PositionRing ring_;
};

TEST_F(PositionRingTest, NewEntriesGoIntoTheHistoryInRingOrderAcrossBothWraps) {
  // 40 interrupts: the ring wraps five times, the 32-pair history once.
  for (LONG i = 0; i < 40; ++i) {
    Write(i % kPositionEntries, 1000 * ULONG(i + 1));
    ASSERT_EQ(ring_.Scan(500 + i), 1) << i;
    EXPECT_EQ(ring_.Scan(600 + i), 0) << "an entry is new once";
  }
  const ThunderboltTimeStamps& history = ring_.History();
  const LONG newest = history.newest;
  EXPECT_EQ(newest, 40 % kTimeStampHistoryLength);
  EXPECT_EQ(history.deviceTimes[newest], 40000u);
  EXPECT_EQ(history.hostTimes[newest], 539);
}

TEST_F(PositionRingTest, OnePassTakesEveryEntryWrittenSinceTheLast) {
  for (LONG i = 0; i < 3; ++i) Write(i, 100 + ULONG(i));
  EXPECT_EQ(ring_.Scan(7), 3);
  EXPECT_EQ(ring_.History().newest, 3);
  EXPECT_EQ(ring_.History().deviceTimes[1], 100u);
}

// A service routine held off for longer than the ring lasts: the device went
// round it and wrote over entries never read. Every interrupt is still counted,
// and the history keeps the newest entries in the device's order, so the
// routine after that finds the device where it writes.
TEST_F(PositionRingTest, EntriesWrittenOverBeforeAPassAreCountedAndTheRingFollowedOn) {
  for (ULONG missed : {ULONG(kPositionEntries) + 3, 2 * ULONG(kPositionEntries) + 1, 255 - ULONG(kPositionEntries)}) {
    SCOPED_TRACE(missed);
    ring_.Restart();
    sequence_ = 0;
    std::memset(memory_, 0, sizeof memory_);
    Write(0, 1);
    ASSERT_EQ(ring_.Scan(1), 1);
    LONG next = 1;
    for (ULONG i = 0; i < missed; ++i, next = (next + 1) % kPositionEntries) Write(next, 100 + i);
    EXPECT_EQ(ring_.Scan(2), LONG(missed));
    const ThunderboltTimeStamps& history = ring_.History();
    const LONG newest = history.newest;
    EXPECT_EQ(history.deviceTimes[newest], 100 + missed - 1);
    EXPECT_EQ(history.deviceTimes[(newest + kTimeStampHistoryLength - 1) % kTimeStampHistoryLength], 100 + missed - 2);
    Write(next, 7);
    EXPECT_EQ(ring_.Scan(3), 1);
    EXPECT_EQ(history.deviceTimes[history.newest], 7u);
  }
}

TEST_F(PositionRingTest, RestartEmptiesRingAndHistory) {
  Write(0, 5);
  ring_.Scan(1);
  ring_.Restart();
  EXPECT_EQ(ring_.History().newest, 0);
  EXPECT_EQ(ring_.History().deviceTimes[1], 0u);
  sequence_ = 0;
  Write(0, 9);  // the device starts again at entry 0 and sequence 1
  EXPECT_EQ(ring_.Scan(2), 1);
  EXPECT_EQ(ring_.History().deviceTimes[1], 9u);
}

class MidiInputRingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ring_.Attach(reinterpret_cast<UCHAR*>(memory_));
    ring_.Clear();
  }
  std::vector<ULONG> Delivered() {
    std::vector<ULONG> packets;
    for (ULONG packet; ring_.TakeNext(&packet);) packets.push_back(packet);
    return packets;
  }

  ULONG memory_[kMidiInputEntries] = {};
  MidiInputRing ring_;
};

TEST_F(MidiInputRingTest, DeliversInRingOrderAcrossTheEndAndEmptiesTheEntries) {
  for (ULONG entry : memory_) EXPECT_EQ(entry, kMidiEntryEmpty);
  for (LONG i = 0; i < 3; ++i) memory_[i] = 0x10 + ULONG(i);
  EXPECT_TRUE(ring_.Scan());
  EXPECT_EQ(Delivered(), (std::vector<ULONG>{0x10, 0x11, 0x12}));
  EXPECT_FALSE(ring_.Scan());
  for (LONG i = 3; i < kMidiInputEntries + 1; ++i) memory_[i % kMidiInputEntries] = 0x10 + ULONG(i);
  EXPECT_TRUE(ring_.Scan());
  EXPECT_EQ(Delivered(), (std::vector<ULONG>{0x13, 0x14, 0x15, 0x16, 0x17, 0x18}));
  for (ULONG entry : memory_) EXPECT_EQ(entry, kMidiEntryEmpty);
}

TEST_F(MidiInputRingTest, ARingFilledBeforeDeliveryDropsEverythingUndelivered) {
  for (LONG i = 0; i < kMidiInputEntries; ++i) memory_[i] = 0x100 + ULONG(i);
  EXPECT_FALSE(ring_.Scan());
  EXPECT_TRUE(Delivered().empty());
  for (ULONG entry : memory_) EXPECT_EQ(entry, kMidiEntryEmpty);
  memory_[3] = 0x55;
  EXPECT_TRUE(ring_.Scan());
  EXPECT_EQ(Delivered(), std::vector<ULONG>{0x55});
}

}  // namespace
