/*
 * Checks the sample conversions between 32-bit integers and the layouts used on the ring and over
 * USB, plus the change between planar and interleaved order. Outgoing samples are 24-bit values
 * held in 32-bit integers and are clamped, while incoming ones land in the upper three bytes, so a
 * round trip multiplies by 256. The copy and pack routines return the advanced sample pointer,
 * which lets a caller split a transfer and continue from there. Fill values such as 0xEE and -7
 * reveal writes beyond the requested range.
 */
#include "WDM/SampleFormats.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <numeric>
#include <vector>

namespace {

// The bytes are listed in memory order, as they lie in the ring.
struct ClampCase {
  std::int32_t sample;
  std::array<std::uint8_t, 4> ringBytes;
};

class RingOutputWord : public ::testing::TestWithParam<ClampCase> {};

TEST_P(RingOutputWord, IsClampedBigEndian24FollowedByZero) {
  std::array<std::int32_t, 4> source{GetParam().sample, 0, 0, 0};
  std::array<std::uint32_t, 4> ring{};
  // The arguments after the buffers are frames, channels and ring words per frame, so this copies
  // one frame of four channels.
  CopyOutputToRing(ring.data(), source.data(), 1, 4, 4);
  std::array<std::uint8_t, 4> bytes{};
  std::memcpy(bytes.data(), &ring[0], 4);
  EXPECT_EQ(GetParam().ringBytes, bytes);
}

// The 24-bit range runs from -8388608 to 8388607. The second and third cases lie one step outside
// it, and 0x12345678 is far above it, so it gives the maximum and not its low 24 bits.
INSTANTIATE_TEST_SUITE_P(Samples, RingOutputWord,
                         ::testing::Values(ClampCase{0x123456, {0x12, 0x34, 0x56, 0x00}},
                                           ClampCase{8388608, {0x7F, 0xFF, 0xFF, 0x00}},
                                           ClampCase{-8388609, {0x80, 0x00, 0x00, 0x00}},
                                           ClampCase{0x12345678, {0x7F, 0xFF, 0xFF, 0x00}},
                                           ClampCase{-1, {0xFF, 0xFF, 0xFF, 0x00}}));

TEST(RingInputWord, ArrivesWithTheSampleInTheUpperThreeBytes) {
  const std::uint8_t bytes[4] = {0x12, 0x34, 0x56, 0x9A};  // byte 3 is ignored
  std::array<std::uint32_t, 4> ring{};
  std::memcpy(&ring[0], bytes, 4);
  std::array<std::int32_t, 4> input{};
  CopyInputFromRing(input.data(), ring.data(), 1, 4, 4);
  EXPECT_EQ(0x12345600, input[0]);
}

TEST(RingCopies, StepByTheRingsWordsPerFrameAndReturnWhereASplitCopyContinues) {
  constexpr ULONG kFrames = 3, kChannels = 4, kRingWords = 8;
  std::vector<std::int32_t> source(kFrames * kChannels);
  std::iota(source.begin(), source.end(), 1);
  std::vector<std::uint32_t> ring(kFrames * kRingWords, 0xEEEEEEEE);
  // Two frames of four channels consume 8 source samples but span 16 ring words, which is why the
  // next call starts at 2 * kRingWords.
  EXPECT_EQ(source.data() + 8, CopyOutputToRing(ring.data(), source.data(), 2, kChannels, kRingWords));
  CopyOutputToRing(ring.data() + 2 * kRingWords, source.data() + 8, 1, kChannels, kRingWords);
  EXPECT_EQ(0xEEEEEEEE, ring[4]);  // words past the frame's channels stay untouched
  std::vector<std::int32_t> back(kFrames * kChannels);
  EXPECT_EQ(back.data() + back.size(), CopyInputFromRing(back.data(), ring.data(), kFrames, kChannels, kRingWords));
  // Samples leave as 24-bit values and come back in the upper three bytes, so 1 returns as 256.
  for (std::size_t i = 0; i < source.size(); ++i) EXPECT_EQ(source[i] * 256, back[i]) << i;
}

TEST(USBSamples, UnpackPutsTheSampleInTheUpperThreeBytes) {
  const std::uint8_t bytes[12] = {0x56, 0x34, 0x12};
  std::array<std::int32_t, 4> samples{0, 77, 77, 77};
  EXPECT_EQ(samples.data() + 1, UnpackUSBSamples(samples.data(), bytes, 1));
  EXPECT_EQ(0x12345600, samples[0]);
  EXPECT_EQ(77, samples[1]) << "nothing past the samples asked";
}

TEST(USBSamples, PackClampsAndPacksThreeLittleEndianBytesOfExactlyTheSamplesAsked) {
  const std::array<std::int32_t, 8> samples{0x123456, 8388608, -8388609, -1, 7, 0, 0, 0};
  std::array<std::uint8_t, 24> bytes;
  bytes.fill(0xEE);
  // Five samples make 15 bytes, so byte 15 is the first that must survive. For example, 8388608
  // clamps to 0x7FFFFF and is stored as FF FF 7F.
  EXPECT_EQ(samples.data() + 5, PackUSBSamples(bytes.data(), samples.data(), 5));
  const std::array<std::uint8_t, 15> expected{0x56, 0x34, 0x12, 0xFF, 0xFF, 0x7F, 0x00, 0x00,
                                              0x80, 0xFF, 0xFF, 0xFF, 0x07, 0x00, 0x00};
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), bytes.begin()));
  EXPECT_EQ(0xEE, bytes[15]) << "the guard byte after the last sample is untouched";
}

// Cuts the same run at each point from 0 to 23, so zero-length calls are covered too. Each second
// half starts from the pointer the first call returned.
TEST(USBSamples, PackAndUnpackSplitAtEveryOffsetEqualTheUnsplitResult) {
  constexpr ULONG kSamples = 23;
  std::array<std::int32_t, kSamples> source;
  // The first eight values are negative and the rest positive, all within 24 bits, so clamping
  // plays no part here.
  for (ULONG i = 0; i < kSamples; ++i) source[i] = static_cast<std::int32_t>(i * 0x10101 - 0x80000);
  // One spare byte keeps its fill, so comparing whole arrays also compares what lies just past the
  // end.
  std::array<std::uint8_t, 3 * kSamples + 1> whole;
  whole.fill(0xEE);
  PackUSBSamples(whole.data(), source.data(), kSamples);
  std::array<std::int32_t, kSamples + 1> wholeBack;
  wholeBack.fill(0x5A5A5A5A);
  UnpackUSBSamples(wholeBack.data(), whole.data(), kSamples);
  for (ULONG split = 0; split <= kSamples; ++split) {
    std::array<std::uint8_t, 3 * kSamples + 1> bytes;
    bytes.fill(0xEE);
    const std::int32_t* rest = PackUSBSamples(bytes.data(), source.data(), split);
    PackUSBSamples(bytes.data() + 3 * split, rest, kSamples - split);
    EXPECT_EQ(bytes, whole) << split;
    std::array<std::int32_t, kSamples + 1> back;
    back.fill(0x5A5A5A5A);
    std::int32_t* next = UnpackUSBSamples(back.data(), bytes.data(), split);
    UnpackUSBSamples(next, bytes.data() + 3 * split, kSamples - split);
    EXPECT_EQ(back, wholeBack) << split;
  }
}

struct TransposeCase {
  ULONG frames;
  ULONG channels;
  // True when both frames and channels are multiples of four; otherwise the call must leave the
  // destination as it was.
  bool moves;
};

class Transposition : public ::testing::TestWithParam<TransposeCase> {};

TEST_P(Transposition, MovesWholeFourByFourBlocksOrNothing) {
  auto [frames, channels, moves] = GetParam();
  std::vector<std::int32_t> planar(frames * channels);
  std::iota(planar.begin(), planar.end(), 0);
  // The planar data counts up from 0, so -7 can only be a place that was never written.
  std::vector<std::int32_t> interleaved(planar.size(), -7);
  PlanarToInterleaved(interleaved.data(), planar.data(), frames, channels);
  if (!moves) {
    EXPECT_EQ(std::vector<std::int32_t>(planar.size(), -7), interleaved);
    return;
  }
  for (ULONG f = 0; f < frames; ++f) {
    // Planar order holds one channel after another. With 32 frames and 8 channels, frame 2 of
    // channel 1 moves from index 34 to index 17.
    for (ULONG c = 0; c < channels; ++c) ASSERT_EQ(planar[c * frames + f], interleaved[f * channels + c]);
  }
  std::vector<std::int32_t> back(planar.size());
  InterleavedToPlanar(back.data(), interleaved.data(), frames, channels);
  EXPECT_EQ(planar, back);
}

INSTANTIATE_TEST_SUITE_P(Sizes, Transposition,
                         ::testing::Values(TransposeCase{4, 4, true}, TransposeCase{32, 8, true},
                                           TransposeCase{256, 128, true}, TransposeCase{6, 4, false},
                                           TransposeCase{8, 6, false}));

}  // namespace
