#pragma once
// PCM WAV files as the audio client reads and writes them: samples are 24-bit
// values in 32-bit integers, interleaved by frame.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct WavAudio {
  std::uint32_t rate = 48000;
  std::uint16_t channels = 0;
  std::vector<std::int32_t> samples;  // frame-major
};

// 16, 24 or 32-bit integer PCM; none (with the reason) for anything else or a short file.
std::optional<WavAudio> ReadWav(const std::string& path, std::string* error);
// Writes 24-bit PCM.
bool WriteWav(const std::string& path, const WavAudio& audio);
