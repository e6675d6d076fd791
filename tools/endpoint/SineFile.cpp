/*
 * Computes a sine block by block and writes it through SoundFile, with the same sample in each
 * channel.
 */
#include "tools/endpoint/SineFile.h"

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "tools/endpoint/SoundFile.h"

namespace endpoint_tool {

std::string WriteSineFile(const std::string& path, const Sine& sine) {
  std::string error;
  auto file = SoundFile::Create(path, sine.rate, sine.channels, &error);
  if (!file) return "cannot write " + path + ": " + error;
  // A part of a frame is cut off, and a length of zero writes no samples but still succeeds.
  const auto frames = static_cast<std::int64_t>(sine.seconds * sine.rate);
  constexpr std::int64_t kBlockFrames = 4096;
  std::vector<std::int32_t> block;
  for (std::int64_t start = 0; start < frames; start += kBlockFrames) {
    // The last block may be short: 3 s at 48000 Hz is 144000 frames, 35 full blocks and one of
    // 640.
    const std::int64_t count = std::min(kBlockFrames, frames - start);
    block.clear();
    for (std::int64_t frame = start; frame < start + count; ++frame) {
      // The phase comes from the frame's number in the whole file, so the wave runs on unbroken
      // between blocks.
      const double value = sine.level * std::sin(2 * std::numbers::pi * sine.hz * double(frame) / sine.rate);
      // The sample in the upper bits, as the file's 32-bit frames carry it.
      block.insert(block.end(), sine.channels, static_cast<std::int32_t>(std::lround(value * 0x7FFFFF)) << 8);
    }
    if (file->WriteFrames(block.data(), count) != count) return "cannot write " + path + ": the disk refused it";
  }
  return "";
}

}  // namespace endpoint_tool
