#pragma once
// Two channels of a sound file as float samples at full scale 1.0, read with
// libsndfile. The file is outside input: an unreadable or empty one is a clear
// error.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace sonoptic {

struct SoundData {
  double sampleRate = 0;
  int fileChannels = 0;
  // The first two channels; a mono file gives its one channel twice.
  std::vector<float> left;
  std::vector<float> right;
};

// Empty error text on success.
std::string ReadSoundFile(const std::filesystem::path& file, SoundData* data);

}  // namespace sonoptic
