/*
 * Writes a stereo ramp to a temporary WAV through CaptureRecording in chunks, reads it back with
 * libsndfile and compares every sample, then checks that a path in a folder that does not exist
 * yields no recording.
 */
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "analyzer/Source/App/CaptureRecording.h"

namespace {

// The chunks of a block, as the block client sees them, one after the other
// at the capture's rate.
TEST(CaptureRecording, KeepsTheChunksInOrderAtTheCapturesRate) {
  char folder[] = "/tmp/tessaro-recording-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::filesystem::path path = std::filesystem::path(folder) / "capture.wav";
  std::vector<float> left(200), right(200);
  // No two frames are alike and the right channel is the left negated, so swapped channels or
  // chunks out of order fail the comparison.
  for (int i = 0; i < 200; ++i) {
    left[i] = static_cast<float>(i + 1) / 1000.0f;
    right[i] = -left[i];
  }
  {
    // The inner scope destroys the recording before the file is opened for reading.
    auto recording = CaptureRecording::Create(path.string(), 44100);
    ASSERT_NE(recording, nullptr);
    // Offsets 0, 64, 128 and 192: the last chunk has only 8 frames.
    for (int offset = 0; offset < 200; offset += 64) {
      EXPECT_TRUE(recording->Write(left.data() + offset, right.data() + offset, std::min(64, 200 - offset)));
    }
  }
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(info.samplerate, 44100);
  ASSERT_EQ(info.channels, 2);
  ASSERT_EQ(info.frames, 200);
  std::vector<float> frames(2 * 200);
  sf_readf_float(file, frames.data(), 200);
  sf_close(file);
  std::vector<float> expected;
  for (int i = 0; i < 200; ++i) {
    expected.push_back(left[i]);
    expected.push_back(right[i]);
  }
  EXPECT_EQ(frames, expected);
  EXPECT_EQ(CaptureRecording::Create((std::filesystem::path(folder) / "no/such/folder.wav").string(), 48000), nullptr);
  std::filesystem::remove_all(folder);
}

}  // namespace
