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
// counted as dropped and read as silence in its place; no frame the reader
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
        left[i] = p * kPeriod + i + 1;
        right[i] = -(p * kPeriod + i + 1);
      }
      if (ring.Write(left.data(), right.data(), kPeriod)) written.fetch_add(1);
    }
    done.store(true);
  });
  std::vector<float> left(CaptureRing::kFrames), right(CaptureRing::kFrames);
  std::array<CaptureRing::Gap, 16> gaps;
  std::int64_t expected = 1;
  std::int64_t received = 0;
  std::int64_t silence = 0;  // of the loss being read
  bool ordered = true;
  bool placed = true;
  while (true) {
    const bool finished = done.load();
    const CaptureRing::Taken taken = ring.Read(left.data(), right.data(), CaptureRing::kFrames, gaps);
    std::span<const CaptureRing::Gap> losses = taken.gaps;
    for (std::int32_t i = 0; i < taken.frames; ++i) {
      const bool lost = !losses.empty() && i >= losses.front().offset;
      if (lost && i + 1 == losses.front().offset + losses.front().frames) losses = losses.subspan(1);
      const auto value = static_cast<std::int64_t>(static_cast<double>(left[i]) / kScale);
      if (lost) {
        placed = placed && value == 0;
        ++silence;
        continue;
      }
      // Only whole periods are missing, each as its silence; a loss longer
      // than the longest silence is read as that much.
      const std::int64_t missing = value - expected;
      placed = placed && (silence == CaptureRing::kLongestSilence ? missing >= silence : missing == silence) &&
               missing % kPeriod == 0;
      ordered = ordered && static_cast<std::int64_t>(static_cast<double>(right[i]) / kScale) == -value;
      expected = value + 1;
      silence = 0;
      ++received;
    }
    placed = placed && losses.empty();
    if (finished && ring.Pending() == 0) break;
  }
  driver.join();
  EXPECT_TRUE(ordered);
  EXPECT_TRUE(placed);
  EXPECT_EQ(received, static_cast<std::int64_t>(written.load()) * kPeriod);
  EXPECT_EQ(written.load() + ring.DroppedPeriods(), static_cast<std::uint32_t>(kPeriods));
  EXPECT_EQ(ring.LostFrames(), static_cast<std::int64_t>(ring.DroppedPeriods()) * kPeriod);
}

std::vector<CaptureRing::Gap> GapsOf(const CaptureRing::Taken& taken) { return {taken.gaps.begin(), taken.gaps.end()}; }

// Periods the driver never handed over, and a period dropped for want of
// room, are read as silence in their place, in front of the next period
// written: what a read takes keeps the interface's time, and says where
// audio is missing. A loss after the last period written waits for the next.
TEST(CaptureRing, EveryLossIsReadAsSilenceInItsPlace) {
  constexpr std::int32_t kRing = 32768;
  CaptureRing ring(kRing);
  std::vector<std::int32_t> period(1000, 1 << 20);
  std::vector<float> left(kRing, 1.0f), right(kRing, 1.0f);
  std::array<CaptureRing::Gap, 4> gaps;
  ASSERT_TRUE(ring.Write(period.data(), period.data(), 1000, 3000));
  ASSERT_TRUE(ring.Write(period.data(), period.data(), 1000));
  ASSERT_TRUE(ring.Write(period.data(), period.data(), 1000, 500));
  EXPECT_EQ(ring.Pending(), 6500);
  CaptureRing::Taken taken = ring.Read(left.data(), right.data(), 6500, gaps);
  EXPECT_EQ(taken.frames, 6500);
  EXPECT_EQ(GapsOf(taken), (std::vector<CaptureRing::Gap>{{0, 3000}, {5000, 500}}));
  EXPECT_EQ(left[2999], 0.0f);
  EXPECT_EQ(left[3000], 1.0f / 2048);
  EXPECT_EQ(right[5499], 0.0f);
  EXPECT_EQ(right[5500], 1.0f / 2048);
  EXPECT_EQ(ring.LostFrames(), 3500);

  // What a read has no room for stays pending, silence too.
  ASSERT_TRUE(ring.Write(period.data(), period.data(), 1000, 2500));
  EXPECT_EQ(GapsOf(ring.Read(left.data(), right.data(), 2000, gaps)), (std::vector<CaptureRing::Gap>{{0, 2000}}));
  EXPECT_EQ(ring.Pending(), 1500);
  taken = ring.Read(left.data(), right.data(), 6000, gaps);
  EXPECT_EQ(taken.frames, 1500);
  EXPECT_EQ(GapsOf(taken), (std::vector<CaptureRing::Gap>{{0, 500}}));

  for (int i = 0; i < 33; ++i) ring.Write(period.data(), period.data(), 1000);
  EXPECT_EQ(ring.DroppedPeriods(), 1u) << "the 33rd would fill the ring";
  ring.Write(nullptr, nullptr, 0, 200);
  taken = ring.Read(left.data(), right.data(), kRing, gaps);
  EXPECT_EQ(taken.frames, 32000);
  EXPECT_TRUE(taken.gaps.empty()) << "nothing written after the losses yet";
  ASSERT_TRUE(ring.Write(period.data(), period.data(), 1000));
  EXPECT_EQ(GapsOf(ring.Read(left.data(), right.data(), 3000, gaps)), (std::vector<CaptureRing::Gap>{{0, 1200}}));
  EXPECT_EQ(ring.LostFrames(), 7200);

  // More losses in one read than it has room to name add up in the last it names.
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(ring.Write(period.data(), period.data(), 1000, 10));
  EXPECT_EQ(GapsOf(ring.Read(left.data(), right.data(), 6060, gaps)),
            (std::vector<CaptureRing::Gap>{{0, 10}, {1010, 10}, {2020, 10}, {3030, 30}}));

  // However long a loss, it is read as the longest silence at most; it counts whole.
  ASSERT_TRUE(ring.Write(period.data(), period.data(), 1000, std::int64_t{1} << 40));
  EXPECT_EQ(ring.Pending(), CaptureRing::kLongestSilence + 1000);
  EXPECT_EQ(ring.LostFrames(), 7260 + (std::int64_t{1} << 40));
}

// A loss counts at once, but among what the reads took only once they reach
// its place: a count beside what was read then (a probe's line, a recording
// closed after it) names no loss whose silence is still to come.
TEST(CaptureRing, ALossCountsAsReadOnceItsSilenceIsRead) {
  constexpr std::int32_t kRing = 32768;
  CaptureRing ring(kRing);
  std::vector<std::int32_t> period(1000, 1 << 20);
  std::vector<float> left(kRing), right(kRing);
  std::array<CaptureRing::Gap, 4> gaps;
  ASSERT_TRUE(ring.Write(period.data(), period.data(), 1000));
  ring.Write(nullptr, nullptr, 0, 300);
  EXPECT_EQ(ring.LostFrames(), 300);
  ring.Read(left.data(), right.data(), kRing, gaps);
  EXPECT_EQ(ring.LostFramesRead(), 0) << "its place comes with the next period written";
  ASSERT_TRUE(ring.Write(period.data(), period.data(), 1000));
  ring.Read(left.data(), right.data(), 200, gaps);
  EXPECT_EQ(ring.LostFramesRead(), 200) << "as much of its silence as was read";
  ring.Read(left.data(), right.data(), kRing, gaps);
  EXPECT_EQ(ring.LostFramesRead(), 300);

  // A loss longer than the longest silence counts whole once its place is reached.
  ASSERT_TRUE(ring.Write(period.data(), period.data(), 1000, CaptureRing::kLongestSilence + 5));
  ring.Read(left.data(), right.data(), 100, gaps);
  EXPECT_EQ(ring.LostFramesRead(), 300 + 5 + 100);
  EXPECT_EQ(ring.LostFrames(), 300 + CaptureRing::kLongestSilence + 5);
}

// The periods come at one rate, then at another: a read takes frames of one
// rate only and says which, and the silence of a loss at the change is the
// new rate's. A change with no room left for its mark drops the period
// rather than let it be read at the rate before.
TEST(CaptureRing, AReadNeverHoldsTwoRates) {
  CaptureRing ring;
  std::vector<std::int32_t> period(1000, 1 << 20);
  std::vector<float> left(CaptureRing::kFrames), right(CaptureRing::kFrames);
  std::array<CaptureRing::Gap, 4> gaps;
  ASSERT_TRUE(ring.Write(period.data(), period.data(), 1000, 0, 48000));
  ASSERT_TRUE(ring.Write(period.data(), period.data(), 1000));
  ASSERT_TRUE(ring.Write(period.data(), period.data(), 1000, 300, 44100));
  ASSERT_TRUE(ring.Write(period.data(), period.data(), 1000, 0, 44100));
  ASSERT_TRUE(ring.Write(period.data(), period.data(), 1000, 0, 96000));
  EXPECT_EQ(ring.Pending(), 5300);
  struct Read {
    std::int32_t frames;
    std::uint32_t rate;
    std::vector<CaptureRing::Gap> gaps;
    bool operator==(const Read&) const = default;
  };
  std::vector<Read> reads;
  while (ring.Pending() > 0) {
    const CaptureRing::Taken taken = ring.Read(left.data(), right.data(), CaptureRing::kFrames, gaps);
    reads.push_back({taken.frames, taken.rate, GapsOf(taken)});
  }
  EXPECT_EQ(reads, (std::vector<Read>{{2000, 48000, {}}, {2300, 44100, {{0, 300}}}, {1000, 96000, {}}}));

  // The table of marks full: a period at a new rate is dropped, and counted.
  for (std::uint32_t i = 0; i < 300; ++i) ring.Write(period.data(), period.data(), 10, 1, 48000 + i % 2);
  const std::uint32_t dropped = ring.DroppedPeriods();
  EXPECT_GT(dropped, 0u);
  std::uint32_t lastRate = 0;
  while (ring.Pending() > 0) {
    const CaptureRing::Taken taken = ring.Read(left.data(), right.data(), CaptureRing::kFrames, gaps);
    EXPECT_NE(taken.rate, lastRate) << "a read ends at each change of rate";
    lastRate = taken.rate;
  }
}

TEST(CaptureRing, MissingInputsAreSilenceAndPendingFramesCanBeDropped) {
  constexpr std::int32_t kRing = 32768;
  CaptureRing ring(kRing);
  std::vector<std::int32_t> loud(kRing, 1 << 30);
  ASSERT_TRUE(ring.Write(loud.data(), loud.data(), 20000));
  std::vector<float> left(kRing), right(kRing);
  ring.Read(left.data(), right.data(), 20000, {});
  ASSERT_TRUE(ring.Write(nullptr, loud.data(), 16000)) << "crosses the ring's end";
  EXPECT_EQ(ring.WriteIndex(), 36000 - kRing);
  EXPECT_EQ(ring.Read(left.data(), right.data(), 16000, {}).frames, 16000);
  EXPECT_EQ(left[0], 0.0f);
  EXPECT_EQ(left[15999], 0.0f);
  EXPECT_EQ(right[15999], 0.5f);
  ASSERT_TRUE(ring.Write(loud.data(), loud.data(), 100, 100));
  ring.Discard();
  EXPECT_EQ(ring.Pending(), 0);
  EXPECT_FALSE(ring.Write(loud.data(), loud.data(), kRing)) << "never a whole ring";
  EXPECT_EQ(ring.DroppedPeriods(), 1u);
}

}  // namespace
