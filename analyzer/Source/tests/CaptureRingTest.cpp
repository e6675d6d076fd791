#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <span>
#include <thread>
#include <vector>

#include "analyzer/Source/CaptureRing.h"

namespace {

constexpr double kScale = 1.0 / 2147483648.0;

// A driver thread writes numbered periods while the reader drains what is
// pending: every frame arrives once and in order, or its whole period is
// counted as dropped and marked where it is missing; no frame the reader
// takes is ever half overwritten.
TEST(CaptureRing, AWriterAndAReaderShareItWithoutALock) {
  constexpr std::int32_t kPeriod = 997;
  constexpr std::int32_t kPeriods = 3000;
  CaptureRing ring;
  std::atomic<bool> done{false};
  std::atomic<std::uint32_t> written{0};
  std::thread driver([&] {
    std::vector<std::int32_t> left(kPeriod), right(kPeriod);
    for (std::int32_t p = 0; p < kPeriods; ++p) {
      for (std::int32_t i = 0; i < kPeriod; ++i) {
        left[i] = p * kPeriod + i;
        right[i] = -(p * kPeriod + i);
      }
      if (ring.Write(left.data(), right.data(), kPeriod)) written.fetch_add(1);
    }
    done.store(true);
  });
  std::vector<float> left(CaptureRing::kFrames), right(CaptureRing::kFrames);
  std::array<CaptureRing::Gap, 16> gaps;
  std::int64_t expected = 0;
  std::int64_t received = 0;
  bool ordered = true;
  bool marked = true;
  while (true) {
    const bool finished = done.load();
    const std::int32_t pending = ring.Pending();
    std::span<const CaptureRing::Gap> missing = ring.Read(left.data(), right.data(), pending, gaps);
    for (std::int32_t i = 0; i < pending; ++i) {
      // Only the whole periods marked in front of this frame may be missing.
      if (!missing.empty() && missing.front().offset == i) {
        expected += missing.front().frames;
        missing = missing.subspan(1);
      }
      const auto value = static_cast<std::int64_t>(static_cast<double>(left[i]) / kScale);
      marked = marked && value == expected;
      ordered = ordered && static_cast<std::int64_t>(static_cast<double>(right[i]) / kScale) == -value;
      expected = value + 1;
    }
    marked = marked && missing.empty();
    received += pending;
    if (finished && ring.Pending() == 0) break;
  }
  driver.join();
  EXPECT_TRUE(ordered);
  EXPECT_TRUE(marked);
  EXPECT_EQ(received, static_cast<std::int64_t>(written.load()) * kPeriod);
  EXPECT_EQ(written.load() + ring.DroppedPeriods(), static_cast<std::uint32_t>(kPeriods));
  EXPECT_EQ(ring.LostFrames(), static_cast<std::int64_t>(ring.DroppedPeriods()) * kPeriod);
}

// Periods the driver never handed over, and a period dropped for want of
// room, are marked in front of the next period written: a read learns where
// in what it took audio is missing and how much; a loss after the last
// period written waits for the next.
TEST(CaptureRing, EveryLossIsMarkedInFrontOfTheNextPeriodWritten) {
  CaptureRing ring;
  std::vector<std::int32_t> period(1000, 1 << 20);
  std::vector<float> left(CaptureRing::kFrames), right(CaptureRing::kFrames);
  std::array<CaptureRing::Gap, 4> gaps;
  ASSERT_TRUE(ring.Write(period.data(), period.data(), 1000, 3000));
  ASSERT_TRUE(ring.Write(period.data(), period.data(), 1000));
  ASSERT_TRUE(ring.Write(period.data(), period.data(), 1000, 500));
  auto read = ring.Read(left.data(), right.data(), 3000, gaps);
  EXPECT_EQ(std::vector(read.begin(), read.end()), (std::vector<CaptureRing::Gap>{{0, 3000}, {2000, 500}}));
  EXPECT_EQ(ring.LostFrames(), 3500);

  for (int i = 0; i < 33; ++i) ring.Write(period.data(), period.data(), 1000);
  EXPECT_EQ(ring.DroppedPeriods(), 1u) << "the 33rd would fill the ring";
  ring.Write(nullptr, nullptr, 0, 200);
  read = ring.Read(left.data(), right.data(), ring.Pending(), gaps);
  EXPECT_TRUE(read.empty()) << "nothing written after the losses yet";
  ASSERT_TRUE(ring.Write(period.data(), period.data(), 1000));
  read = ring.Read(left.data(), right.data(), 1000, gaps);
  EXPECT_EQ(std::vector(read.begin(), read.end()), (std::vector<CaptureRing::Gap>{{0, 1200}}));
  EXPECT_EQ(ring.LostFrames(), 4700);

  // More losses in one read than it has room for add up in the last it holds.
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(ring.Write(period.data(), period.data(), 1000, 10));
  read = ring.Read(left.data(), right.data(), 6000, gaps);
  EXPECT_EQ(std::vector(read.begin(), read.end()),
            (std::vector<CaptureRing::Gap>{{0, 10}, {1000, 10}, {2000, 10}, {3000, 30}}));
}

TEST(CaptureRing, MissingInputsAreSilenceAndPendingFramesCanBeDropped) {
  CaptureRing ring;
  std::vector<std::int32_t> loud(CaptureRing::kFrames, 1 << 30);
  ASSERT_TRUE(ring.Write(loud.data(), loud.data(), 20000));
  std::vector<float> left(CaptureRing::kFrames), right(CaptureRing::kFrames);
  ring.Read(left.data(), right.data(), 20000, {});
  ASSERT_TRUE(ring.Write(nullptr, loud.data(), 16000)) << "crosses the ring's end";
  EXPECT_EQ(ring.WriteIndex(), 36000 - CaptureRing::kFrames);
  ring.Read(left.data(), right.data(), 16000, {});
  EXPECT_EQ(left[0], 0.0f);
  EXPECT_EQ(left[15999], 0.0f);
  EXPECT_EQ(right[15999], 0.5f);
  ASSERT_TRUE(ring.Write(loud.data(), loud.data(), 100));
  ring.Discard();
  EXPECT_EQ(ring.Pending(), 0);
  EXPECT_FALSE(ring.Write(loud.data(), loud.data(), CaptureRing::kFrames)) << "never a whole ring";
  EXPECT_EQ(ring.DroppedPeriods(), 1u);
}

}  // namespace
