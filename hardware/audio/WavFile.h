#pragma once
// PCM WAV files: samples are 24-bit values in 32-bit integers, interleaved by
// frame. The interface plays them on its inputs and records its outputs to
// them; the rig's audio client uses them too.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace hardware::audio {

struct WavAudio {
  std::uint32_t rate = 48000;
  std::uint16_t channels = 0;
  std::vector<std::int32_t> samples;  // frame-major
};

// 16, 24 or 32-bit integer PCM; none (with the reason) for anything else or a short file.
std::optional<WavAudio> ReadWav(const std::string& path, std::string* error);
// Writes 24-bit PCM.
bool WriteWav(const std::string& path, const WavAudio& audio);

}  // namespace hardware::audio
