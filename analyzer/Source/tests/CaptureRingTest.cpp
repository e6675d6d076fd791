#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "analyzer/Source/CaptureRing.h"

namespace {

constexpr double kScale = 1.0 / 2147483648.0;

// A driver thread writes numbered periods while the reader drains what is
// pending: every frame arrives once and in order, or its whole period is
// counted as dropped; no frame the reader takes is ever half overwritten.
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
  std::int64_t expected = -1;
  std::int64_t received = 0;
  bool ordered = true;
  bool wholePeriods = true;
  while (true) {
    const bool finished = done.load();
    const std::int32_t pending = ring.Pending();
    ring.Read(left.data(), right.data(), pending);
    for (std::int32_t i = 0; i < pending; ++i) {
      const auto value = static_cast<std::int64_t>(static_cast<double>(left[i]) / kScale);
      if (expected >= 0 && value != expected) {
        // Only whole dropped periods may be missing.
        wholePeriods = wholePeriods && value > expected && value % kPeriod == 0 && expected % kPeriod == 0;
      }
      ordered = ordered && static_cast<std::int64_t>(static_cast<double>(right[i]) / kScale) == -value;
      expected = value + 1;
    }
    received += pending;
    if (finished && ring.Pending() == 0) break;
  }
  driver.join();
  EXPECT_TRUE(ordered);
  EXPECT_TRUE(wholePeriods);
  EXPECT_EQ(received, static_cast<std::int64_t>(written.load()) * kPeriod);
  EXPECT_EQ(written.load() + ring.DroppedPeriods(), static_cast<std::uint32_t>(kPeriods));
}

TEST(CaptureRing, MissingInputsAreSilenceAndPendingFramesCanBeDropped) {
  CaptureRing ring;
  std::vector<std::int32_t> loud(CaptureRing::kFrames, 1 << 30);
  ASSERT_TRUE(ring.Write(loud.data(), loud.data(), 20000));
  std::vector<float> left(CaptureRing::kFrames), right(CaptureRing::kFrames);
  ring.Read(left.data(), right.data(), 20000);
  ASSERT_TRUE(ring.Write(nullptr, loud.data(), 16000)) << "crosses the ring's end";
  EXPECT_EQ(ring.WriteIndex(), 36000 - CaptureRing::kFrames);
  ring.Read(left.data(), right.data(), 16000);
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
