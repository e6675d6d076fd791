/*
 * Checks WAV encoding and parsing in memory, then the measuring of a channel's frequency and
 * level. ParseWav returns an empty string on success and the reason otherwise, so the tests
 * compare its result with text. Unusual formats come from patching an encoded header, and the
 * measured signals are sines whose values are known beforehand.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "tools/asiohost/HostSession.h"
#include "tools/asiohost/WavFile.h"

namespace asiohost {
namespace {

// Patches the header of an empty recording: only the low bytes of format and bits are written, so
// both must stay below 256. dataBytes is just the declared size; the caller appends the samples.
std::vector<std::uint8_t> Header(std::uint16_t format, std::uint16_t channels, std::uint32_t rate,
                                 std::uint16_t bits, std::uint32_t dataBytes) {
  WavAudio empty{rate, channels, {}};
  std::vector<std::uint8_t> bytes = EncodeWav(empty);
  bytes[20] = static_cast<std::uint8_t>(format);
  bytes[34] = static_cast<std::uint8_t>(bits);
  std::memcpy(bytes.data() + 40, &dataBytes, 4);
  return bytes;
}

TEST(WavFile, RecordingsReadBackExactly) {
  WavAudio audio{96000, 2, {1, -1, INT32_MAX, INT32_MIN, 0, 12345678}};
  WavAudio back;
  ASSERT_EQ(ParseWav(EncodeWav(audio), &back), "");
  EXPECT_EQ(back.sampleRate, 96000u);
  EXPECT_EQ(back.channels, 2);
  EXPECT_EQ(back.samples, audio.samples);
  EXPECT_EQ(back.Frames(), 3u);
}

TEST(WavFile, SixteenTwentyFourBitAndFloatSamplesComeInAtFullScale) {
  // Samples are little-endian: 0x00 0x40 is 0x4000, which moved to the top of 32 bits gives
  // 0x40000000, and 0xC000 gives its negative.
  auto pcm16 = Header(1, 1, 48000, 16, 4);
  for (std::uint8_t b : {0x00, 0x40, 0x00, 0xC0}) pcm16.push_back(b);
  auto pcm24 = Header(1, 1, 48000, 24, 3);
  for (std::uint8_t b : {0x00, 0x00, 0x40}) pcm24.push_back(b);
  auto float32 = Header(3, 1, 48000, 32, 4);
  float half = -0.5f;
  float32.resize(float32.size() + 4);
  std::memcpy(float32.data() + float32.size() - 4, &half, 4);

  WavAudio audio;
  ASSERT_EQ(ParseWav(pcm16, &audio), "");
  EXPECT_EQ(audio.samples, (std::vector<std::int32_t>{0x40000000, -0x40000000}));
  ASSERT_EQ(ParseWav(pcm24, &audio), "");
  EXPECT_EQ(audio.samples, std::vector<std::int32_t>{0x40000000});
  ASSERT_EQ(ParseWav(float32, &audio), "");
  EXPECT_EQ(audio.samples, std::vector<std::int32_t>{-0x40000000});
}

TEST(WavFile, BadFilesAreClearErrors) {
  auto noData = EncodeWav(WavAudio{48000, 1, {}});
  // 36 bytes keep the RIFF header and format chunk but cut off the data chunk's own header.
  noData.resize(36);
  auto hugeChunk = Header(1, 1, 48000, 16, 0xFFFFFFF0u);  // longer than the file: the rest is read
  auto hugeFormat = EncodeWav(WavAudio{48000, 1, {1}});
  // Bytes 16 and 17 are the low half of the format chunk's size, which now claims 65535 bytes.
  hugeFormat[16] = 0xFF;
  hugeFormat[17] = 0xFF;
  const std::pair<std::vector<std::uint8_t>, std::string> cases[] = {
      {{}, "not a RIFF WAVE file"},
      {{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'A', 'V', 'I', ' '}, "not a RIFF WAVE file"},
      {noData, "no audio data"},
      {Header(2, 1, 48000, 16, 0), "unsupported sample format (PCM 16, 24, 32 bit or float 32 bit)"},
      {Header(1, 1, 48000, 12, 0), "unsupported sample format (PCM 16, 24, 32 bit or float 32 bit)"},
      {Header(1, 0, 48000, 16, 0), "unsupported channel count"},
      {Header(1, 1, 0, 16, 0), "unsupported sample rate"},
      {hugeFormat, "bad format chunk"},
  };
  for (const auto& [bytes, expected] : cases) {
    WavAudio audio;
    EXPECT_EQ(ParseWav(bytes, &audio), expected);
  }
  // No sample bytes follow this header, so reading the rest yields zero frames and no error.
  WavAudio cut;
  EXPECT_EQ(ParseWav(hugeChunk, &cut), "");
  EXPECT_EQ(cut.Frames(), 0u);
}

TEST(ChannelMeasure, ASineShowsItsFrequencyAndLevel) {
  WavAudio audio{48000, 1, {}};
  for (int i = 0; i < 48000; ++i) {
    audio.samples.push_back(static_cast<std::int32_t>(0.5 * 2147483647.0 * std::sin(2 * M_PI * 1000.0 * i / 48000)));
  }
  ChannelMeasure measure = MeasureChannel(audio, 0);
  EXPECT_NEAR(measure.frequency, 1000.0, 1.0);
  // Half of full scale is 20 log10(0.5) = -6.02 dB; a sine's RMS lies 3.01 dB below its peak,
  // hence -9.03.
  EXPECT_NEAR(measure.peakDbfs, -6.02, 0.05);
  EXPECT_NEAR(measure.rmsDbfs, -9.03, 0.05);
}

// A host that misses periods records the signal with pieces cut out; the
// frequency must still be the signal's, not shifted by the joins.
TEST(ChannelMeasure, CountsTheCyclesOverTheWholeRecording) {
  WavAudio audio{48000, 1, {}};
  for (int i = 0; i < 96000; ++i) {
    audio.samples.push_back(static_cast<std::int32_t>(0.5 * 2147483647.0 * std::sin(2 * M_PI * 997.0 * i / 48000)));
  }
  // Two seconds hold 1994 cycles, and miscounting by one would shift the result by 0.5 Hz, far
  // outside this tolerance.
  EXPECT_NEAR(MeasureChannel(audio, 0).frequency, 997.0, 0.01);
}

}  // namespace
}  // namespace asiohost
