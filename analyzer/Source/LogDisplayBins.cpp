#include "analyzer/Source/FFTProcessor.h"

namespace {

constexpr std::int32_t kMaxLevels = 12;
// 1/16384: a bin's width in units of the sample rate.
constexpr float kBinWidth = 6.103515625e-05f;

bool ValidLevels(std::int32_t levels) { return levels >= 0 && levels <= kMaxLevels; }

// Calls point(first bin, width) for every display point in ascending order:
// the lowest 8192 / 2^L bins alone, then each octave from the bottom cut into
// groups that double in width from one octave to the next.
template <typename PointFn>
void ForEachDisplayPoint(std::int32_t levels, PointFn point) {
  std::int32_t bin = 0;
  for (; bin < (FFTProcessor::kBins >> levels); ++bin) point(bin, 1);
  for (std::int32_t octave = levels; octave >= 1; --octave) {
    const std::int32_t top = FFTProcessor::kBins >> (octave - 1);
    const std::int32_t width = 1 << (levels - octave + 1);
    for (; bin < top; bin += width) point(bin, width);
  }
}

}  // namespace

std::int32_t CountLogDisplayBins(std::int32_t levels) {
  if (!ValidLevels(levels)) return 0;
  std::int32_t count = 0;
  ForEachDisplayPoint(levels, [&](std::int32_t, std::int32_t) { ++count; });
  return count;
}

void BuildLogDisplayBinMap(std::int32_t levels, float sampleRate, float* centres, std::int32_t* binToPoint) {
  if (!ValidLevels(levels)) return;
  const float hertzPerBin = sampleRate * kBinWidth;
  std::int32_t index = 0;
  ForEachDisplayPoint(levels, [&](std::int32_t first, std::int32_t width) {
    for (std::int32_t bin = first; bin < first + width; ++bin) binToPoint[bin] = index;
    const double centreBin = static_cast<double>(static_cast<float>(width - 1) * 0.5f) + first;
    centres[index] = static_cast<float>(centreBin * hertzPerBin + 0.01);
    ++index;
  });
}
