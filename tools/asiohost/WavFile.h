#pragma once
// WAV files of the host: PCM with 16, 24 or 32-bit integer or 32-bit float
// samples are read into 32-bit integer frames at full scale; recordings are
// written as 32-bit integer PCM. A file is outside input: every size in it is
// checked before it is used, and a bad file is a clear error.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace asiohost {

struct WavAudio {
  std::uint32_t sampleRate = 0;
  std::uint16_t channels = 0;
  // Interleaved, full-scale 32-bit samples.
  std::vector<std::int32_t> samples;

  std::size_t Frames() const { return channels ? samples.size() / channels : 0; }
};

// Empty error text on success.
std::string ReadWav(const std::filesystem::path& file, WavAudio* audio);
std::string WriteWav(const std::filesystem::path& file, const WavAudio& audio);

// The same from and to memory, for the checks of the format itself.
std::string ParseWav(const std::vector<std::uint8_t>& bytes, WavAudio* audio);
std::vector<std::uint8_t> EncodeWav(const WavAudio& audio);

}  // namespace asiohost
