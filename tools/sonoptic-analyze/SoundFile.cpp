#include "tools/sonoptic-analyze/SoundFile.h"

#include <sndfile.h>

#include <memory>

namespace sonoptic {
namespace {

struct CloseSoundFile {
  void operator()(SNDFILE* file) const { sf_close(file); }
};

// Frames read at a time, so a large file never needs one huge interleaved buffer.
constexpr sf_count_t kChunkFrames = 16384;
// The engine's rings hold about 3 s at 48 kHz; a file is analysed whole, up to an hour at 192 kHz.
constexpr sf_count_t kMaxFrames = sf_count_t{192000} * 3600;

}  // namespace

std::string ReadSoundFile(const std::filesystem::path& file, SoundData* data) {
  SF_INFO info{};
  std::unique_ptr<SNDFILE, CloseSoundFile> sound(sf_open(file.c_str(), SFM_READ, &info));
  if (!sound) return file.string() + ": " + sf_strerror(nullptr);
  if (info.channels < 1 || info.samplerate <= 0) return file.string() + ": no audio channels";
  if (info.frames <= 0) return file.string() + ": no audio frames";
  if (info.frames > kMaxFrames) return file.string() + ": longer than an hour at 192 kHz";
  data->sampleRate = info.samplerate;
  data->fileChannels = info.channels;
  data->left.clear();
  data->right.clear();
  data->left.reserve(static_cast<std::size_t>(info.frames));
  data->right.reserve(static_cast<std::size_t>(info.frames));
  std::vector<float> chunk(static_cast<std::size_t>(kChunkFrames * info.channels));
  for (;;) {
    const sf_count_t frames = sf_readf_float(sound.get(), chunk.data(), kChunkFrames);
    if (frames <= 0) break;
    for (sf_count_t frame = 0; frame < frames; ++frame) {
      const float* samples = chunk.data() + frame * info.channels;
      data->left.push_back(samples[0]);
      data->right.push_back(samples[info.channels > 1 ? 1 : 0]);
    }
  }
  if (data->left.empty()) return file.string() + ": no audio frames could be read";
  return {};
}

}  // namespace sonoptic
