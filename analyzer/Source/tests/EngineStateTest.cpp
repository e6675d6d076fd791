// The engine's rings, windows, correlation and display reductions.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "analyzer/Source/tests/EngineSignals.h"

namespace {

using engine_testing::Feed;
using engine_testing::Noise;
using engine_testing::Sine;

// Feeds ramps, noise and hand-made samples into FFTProcessor and checks what comes back: how many
// windows AddBlock completes, where the rings stand after a compaction, the block extremes and the
// correlation. The reduction tests plant levels straight into the spectra, and the bin map and
// point scaling functions are called directly, so neither needs a transform. Engines are built
// anew for each test or case that uses one, because rings, extremes and peaks carry over from call
// to call.
std::unique_ptr<FFTProcessor> Engine() { return std::make_unique<FFTProcessor>(); }

// The 19456 samples make 19 calls. Call 15 brings the total to 16 x 1024 = 16384 and returns 1, as
// do calls 16 to 18, which add one more hop each.
TEST(EngineBlocks, TheFirstWindowCompletesAt16384SamplesThenOnePerHop) {
  auto engine = Engine();
  const auto samples = Noise(16384 + 3 * 1024, 0.5, 1);
  std::vector<int> completed;
  for (std::int32_t offset = 0; offset < std::int32_t(samples.size()); offset += 1024) {
    completed.push_back(engine->AddBlock(samples.data(), samples.data(), FFTProcessor::kLeft, offset, 1024, 1024));
  }
  for (std::size_t i = 0; i < completed.size(); ++i) EXPECT_EQ(completed[i], i >= 15 ? 1 : 0) << "block " << i;
}

// A block of 3200 samples in hops of 1024: calls of 1024, 1024, 1024 and 128.
TEST(EngineBlocks, ABlockInHopsCompletesAtMostOneWindowPerCall) {
  auto engine = Engine();
  const auto block = Noise(3200, 0.5, 2);
  int windows = 0, calls = 0;
  for (int round = 0; round < 8; ++round) {
    for (std::int32_t offset = 0; offset < 3200; offset += 1024, ++calls) {
      // The last call of a round takes min(1024, 3200 - 3072) = 128 samples, so call ends and hop
      // ends drift apart. No call adds more than one hop, and the total of 25600 falls exactly on
      // the end of the tenth window, 16384 + 9 x 1024.
      windows += engine->AddBlock(block.data(), block.data(), FFTProcessor::kLeft, offset,
                                  std::min(1024, 3200 - offset), 1024);
    }
  }
  EXPECT_EQ(calls, 32);
  EXPECT_EQ(engine->WritePosition(), 8 * 3200);
  // Windows end at 16384, 17408, ..., 25600: ten of them.
  EXPECT_EQ(windows, 10);
}

TEST(EngineBlocks, TheRingsKeepTheNewestSamplesWhenTheyFill) {
  auto engine = Engine();
  std::vector<float> ramp(FFTProcessor::kMaxBlock);
  // Counting in float stays exact here, since whole numbers up to 131071 lie far below 2^24. The
  // equality checks further down depend on it.
  float next = 0.0f;
  // 131071 samples, then one more reaches the end and compacts before the copy.
  std::int32_t position = 0;
  while (position < FFTProcessor::kRingLength - 1) {
    const std::int32_t count = std::min(FFTProcessor::kMaxBlock, FFTProcessor::kRingLength - 1 - position);
    for (std::int32_t i = 0; i < count; ++i) ramp[i] = next++;
    engine->AddBlock(ramp.data(), ramp.data(), 0, 0, count, 1024);
    position += count;
  }
  ASSERT_EQ(engine->WritePosition(), FFTProcessor::kRingLength - 1);
  ramp[0] = next;
  engine->AddBlock(ramp.data(), ramp.data(), 0, 0, 1, 1024);
  EXPECT_EQ(engine->WritePosition(), FFTProcessor::kKeptAtCompaction + 1);
  const float* left = engine->Ring(0);
  // The newest sample sits right behind the kept ones, and the first kept one is exactly
  // kKeptAtCompaction steps of the ramp older. A copy that slipped by one sample at either end
  // would show here.
  EXPECT_EQ(left[engine->WritePosition() - 1], next);
  EXPECT_EQ(left[0], next - FFTProcessor::kKeptAtCompaction);
  // The sum and difference rings move with them.
  EXPECT_EQ(engine->Ring(2)[0], 2 * left[0]);
  EXPECT_EQ(engine->Ring(3)[0], 0.0f);
}

TEST(EngineBlocks, ABlockLargerThanTheRoomAfterCompactionIsRefused) {
  auto engine = Engine();
  std::vector<float> block(FFTProcessor::kMaxBlock + 1, 0.25f);
  // One sample over the limit refuses the whole block. It may not even reach the extremes, or the
  // maximum would read 0.25. A negative count is refused the same way, while exactly kMaxBlock
  // samples go through.
  EXPECT_EQ(engine->AddBlock(block.data(), block.data(), FFTProcessor::kLeft, 0, FFTProcessor::kMaxBlock + 1, 1024), 0);
  EXPECT_EQ(engine->WritePosition(), 0);
  EXPECT_EQ(engine->BlockMaximum(0), 0.0f);
  EXPECT_EQ(engine->AddBlock(block.data(), block.data(), FFTProcessor::kLeft, 0, -1, 1024), 0);
  engine->AddBlock(block.data(), block.data(), FFTProcessor::kLeft, 0, FFTProcessor::kMaxBlock, 1024);
  EXPECT_EQ(engine->WritePosition(), FFTProcessor::kMaxBlock);
}

// A window start that lags by more than the compaction drops stays at the
// oldest kept sample instead of pointing before the rings.
TEST(EngineBlocks, TheWindowStartNeverFallsBelowTheRingStart) {
  auto engine = Engine();
  std::vector<float> block(FFTProcessor::kMaxBlock, 0.1f);
  for (int i = 0; i < 6; ++i) {
    engine->AddBlock(block.data(), block.data(), FFTProcessor::kLeft, 0, FFTProcessor::kMaxBlock, 0);
    ASSERT_GE(engine->WindowStart(), 0) << "block " << i;
  }
}

TEST(EngineBlocks, BlockExtremesCoverEveryRingAndStayAroundZero) {
  auto engine = Engine();
  const std::vector<float> left = {0.5f, 0.25f}, right = {0.75f, 0.5f};
  engine->AddBlock(left.data(), right.data(), 0, 0, 2, 1024);
  // The smallest left sample is 0.25, yet the minimum is 0: the extremes take in 0 even when no
  // sample does.
  EXPECT_EQ(engine->BlockMinimum(0), 0.0f);
  EXPECT_EQ(engine->BlockMaximum(0), 0.5f);
  EXPECT_EQ(engine->BlockMaximum(1), 0.75f);
  EXPECT_EQ(engine->BlockMaximum(2), 1.25f);
  // 0.75 - 0.5 = 0.25 is right minus left. The opposite sign would give -0.25 and leave the
  // maximum at 0.
  EXPECT_EQ(engine->BlockMaximum(3), 0.25f);
  engine->ResetBlockExtremes();
  EXPECT_EQ(engine->BlockMaximum(2), 0.0f);
}

struct CorrelationCase {
  const char* name;
  float rightFactor;  // right = factor x left
  float expected;
};

TEST(EngineCorrelation, IdenticalOppositeAndSilentInputs) {
  // A mean product over 8192 samples against variances divided by 8191 gives 0.25 / (0.25 x 8192 /
  // 8191) = 8191/8192. With the right input silent its variance is 0, and the answer has to be 0
  // instead of 0 / 0.
  const CorrelationCase cases[] = {
      {"identical", 1.0f, 8191.0f / 8192.0f},
      {"opposite", -1.0f, -8191.0f / 8192.0f},
      {"right silent", 0.0f, 0.0f},
  };
  for (const CorrelationCase& c : cases) {
    auto engine = Engine();
    // Zero mean, equal magnitudes: the mean product is the variance exactly.
    std::vector<float> left(20000), right(20000);
    for (std::size_t i = 0; i < left.size(); ++i) {
      left[i] = (i % 2 == 0) ? 0.5f : -0.5f;
      right[i] = c.rightFactor * left[i];
    }
    Feed(*engine, left, right, FFTProcessor::kLeft);
    engine->ComputeCorrelation();
    // The tolerance is well below 1/8192, about 0.00012, so a result of exactly 1 would fail.
    EXPECT_NEAR(engine->Correlation(), c.expected, 1e-6) << c.name;
  }
}

TEST(EngineCorrelation, SilenceOnBothInputsGivesZeroAndNeverANaN) {
  auto engine = Engine();
  const std::vector<float> silence(20000, 0.0f);
  Feed(*engine, silence, silence, FFTProcessor::kLeft);
  engine->ComputeCorrelation();
  // NaN equals nothing, so this comparison rejects it as well.
  EXPECT_EQ(engine->Correlation(), 0.0f);
  // Too few samples: 0 as well.
  auto young = Engine();
  Feed(*young, Noise(8192, 0.5, 1), Noise(8192, 0.5, 1), FFTProcessor::kLeft);
  young->ComputeCorrelation();
  EXPECT_EQ(young->Correlation(), 0.0f);
}

TEST(EngineDisplayBins, TheCountIsThePointsTheMapWrites) {
  // Level L keeps 8192 >> L single bins, then adds L octaves of 8192 >> (L + 1) points each. Level
  // 3 gives 1024 + 3 x 512 = 2560, level 12 gives 2 + 12 x 1 = 14.
  const std::int32_t expected[] = {8192, 6144, 4096, 2560, 1536, 896, 512, 288, 160, 88, 48, 26, 14};
  for (std::int32_t levels = 0; levels <= 12; ++levels) {
    const std::int32_t count = CountLogDisplayBins(levels);
    EXPECT_EQ(count, expected[levels]) << levels;
    // The -1 marks entries the map has not written: from point 1 on, a centre left at -1 would
    // break the ascending order checked below.
    std::vector<float> centres(8192, -1.0f);
    std::vector<std::int32_t> map(8192, -1);
    BuildLogDisplayBinMap(levels, 48000.0f, centres.data(), map.data());
    // Every bin maps, points ascend without gaps, and every point's centre is set.
    EXPECT_EQ(map.front(), 0);
    for (std::size_t bin = 1; bin < map.size(); ++bin) {
      ASSERT_TRUE(map[bin] == map[bin - 1] || map[bin] == map[bin - 1] + 1) << levels << " bin " << bin;
    }
    EXPECT_EQ(map.back() + 1, count) << levels;
    for (std::int32_t point = 1; point < count; ++point) ASSERT_GT(centres[point], centres[point - 1]) << levels;
  }
  EXPECT_EQ(CountLogDisplayBins(13), 0);
  EXPECT_EQ(CountLogDisplayBins(-1), 0);
}

TEST(EngineDisplayBins, CentresAreTheMiddleOfTheirBins) {
  std::vector<float> centres(8192);
  std::vector<std::int32_t> map(8192);
  BuildLogDisplayBinMap(1, 16384.0f, centres.data(), map.data());
  // One bin per point below 4096 (1 Hz bins here), then pairs.
  EXPECT_FLOAT_EQ(centres[10], 10.01f);
  // Point 4096 is the first to take two bins, 4096 and 4097, so its centre lies halfway between
  // them.
  EXPECT_FLOAT_EQ(centres[4096], 4096.5f + 0.01f);
  EXPECT_EQ(map[4097], 4096);
}

TEST(EngineDisplayReduction, TheDifferenceKeepsTheLargerMagnitudeWithItsSign) {
  auto engine = Engine();
  float* difference = engine->SpectrumData(FFTProcessor::kSpectrumDifference);
  std::fill_n(difference, FFTProcessor::kBins, 0.0f);
  difference[0] = -12.0f;
  difference[1] = 8.0f;
  difference[2] = 3.0f;
  difference[3] = -2.0f;
  // Bins without a group of their own all go to point 2, where they hold 0.
  std::vector<std::int32_t> map(FFTProcessor::kBins, 2);
  map[0] = map[1] = 0;
  map[2] = map[3] = 1;
  float points[3] = {};
  float maximum = 0.0f;
  engine->ReduceToDisplayPoints(points, 3, FFTProcessor::kDifference, &maximum, map.data(), 1.0f);
  // The offset of 1 is added after the choice: -12 beats 8 by magnitude and becomes -11, 3 beats
  // -2 and becomes 4.
  EXPECT_EQ(points[0], -11.0f);
  EXPECT_EQ(points[1], 4.0f);
  EXPECT_EQ(points[2], 1.0f);
  // The maximum goes by signed value, offset included; by magnitude it would be 11.
  EXPECT_EQ(maximum, 4.0f);
}

TEST(EngineDisplayReduction, PeaksReduceToTheirGroupMaximumAndOtherValuesToNothing) {
  auto engine = Engine();
  engine->ResetPeaks();
  float* peaks = engine->SpectrumData(FFTProcessor::kSpectrumLeftPeak);
  peaks[5] = -20.0f;
  peaks[6] = -10.0f;
  std::vector<std::int32_t> map(FFTProcessor::kBins);
  for (std::int32_t bin = 0; bin < FFTProcessor::kBins; ++bin) map[bin] = bin / 4;
  std::vector<float> points(2048, 7.0f);
  float maximum = 0.0f;
  engine->ReduceToDisplayPoints(points.data(), 2048, FFTProcessor::kLeft, &maximum, map.data(), 24.0f);
  // Bins 5 and 6 both belong to point 1, since 5 / 4 = 6 / 4 = 1. The larger, -10, plus 24 gives
  // 14, while point 0 shows the reset level of -151.
  EXPECT_EQ(points[1], 14.0f);
  EXPECT_EQ(points[0], -151.0f + 24.0f);
  EXPECT_EQ(maximum, 14.0f);
  std::fill(points.begin(), points.end(), 7.0f);
  // A selector of 3 leaves the points at 7, but the maximum is still rewritten, from 14 to -151
  // without the offset.
  engine->ReduceToDisplayPoints(points.data(), 2048, 3, &maximum, map.data(), 24.0f);
  EXPECT_EQ(points[1], 7.0f);
  EXPECT_EQ(maximum, -151.0f);
}

// A value maps to (value x 0.5 + 0.5) x 200, so 0.5 lands on 150, and flipped on 200 - 150 = 50.
// The two integers after the output are a start index and a count: 1 and 3 write indexes 1 to 3.
// The -7 shows which entries stay untouched.
TEST(EngineXYPoints, ScaledAndFlippedPointsMapTheRangeOntoTheExtent) {
  const float first[] = {0.0f, 1.0f, -1.0f, 0.5f, 9.0f};
  const float second[] = {1.0f, 1.0f, 1.0f, 1.0f, 9.0f};
  // min -1, max 1: scale 0.5, offset 0.5.
  float straight[5] = {-7, -7, -7, -7, -7}, flipped[5] = {-7, -7, -7, -7, -7};
  ScaleXYPoints(first, second, straight, 0, 4, 200, 0.5f, 0.5f);
  ScaleXYPointsFlipped(first, second, flipped, 1, 3, 200, 0.5f, 0.5f);
  EXPECT_EQ(straight[0], 100.0f);
  EXPECT_EQ(straight[1], 200.0f);
  EXPECT_EQ(straight[2], 0.0f);
  EXPECT_EQ(straight[3], 150.0f);
  EXPECT_EQ(straight[4], -7.0f);
  EXPECT_EQ(flipped[0], -7.0f);
  EXPECT_EQ(flipped[1], 0.0f);
  EXPECT_EQ(flipped[2], 200.0f);
  EXPECT_EQ(flipped[3], 50.0f);
  // A count of 0 writes nothing, even at a valid start.
  ScaleXYPoints(first, second, straight, 4, 0, 200, 0.5f, 0.5f);
  EXPECT_EQ(straight[4], -7.0f);
}

}  // namespace
