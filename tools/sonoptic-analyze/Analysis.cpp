/*
 * Runs a recording through the FFT engine block by block and gathers a report. Each hop adds
 * samples and, when the engine says a window is due, computes the spectra and decays the peak
 * holds. Trigger points are searched in the engine's ring right after each block, while its
 * samples are at the write position, and turned into file positions. Correlation and the strongest
 * peaks are read once, after the last block. ParseTrigger builds the trigger settings from text
 * beforehand.
 */
#include "tools/sonoptic-analyze/Analysis.h"

#include <algorithm>
#include <charconv>
#include <memory>

#include "analyzer/Source/FFTProcessor.h"

namespace sonoptic {
namespace {

// Left and right as two curves: both spectra, both peak holds.
constexpr std::int32_t kChannelBits = FFTProcessor::kLeftAndRight;

// Searches one input's ring and appends what it finds as file positions; `ringStart` is the file
// position of ring index 0. The scratch buffer is overwritten by each search, so its contents are
// copied out at once.
void FindTriggers(const float* ring, std::int32_t from, std::int32_t to, const ScopeTriggerSettings& settings,
                  std::int64_t ringStart, std::vector<std::int32_t>& scratch, std::vector<std::int64_t>& points) {
  const std::int32_t count = FFTProcessor::FindAllTriggers(ring, from, to, settings, scratch.data());
  for (std::int32_t i = 0; i < count; ++i) points.push_back(ringStart + scratch[i]);
}

// Keeps empty parts, so "0.5," gives "0.5" and an empty slope, which ParseTrigger refuses. Text
// without a separator comes back as one part.
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

}  // namespace

std::vector<SpectralPeak> StrongestPeaks(const float* decibels, std::int32_t bins, double hertzPerBin, int count,
                                         std::int32_t separation, float floorDb) {
  std::vector<SpectralPeak> peaks;
  // Bin 0, the constant part of the signal, is never a peak itself, but it still counts as a
  // neighbour of the lowest bins.
  for (std::int32_t bin = 1; bin < bins; ++bin) {
    // Written as a negation so that a NaN is skipped too.
    if (!(decibels[bin] > floorDb)) continue;
    const std::int32_t first = std::max(bin - separation, 0);
    const std::int32_t last = std::min(bin + separation, bins - 1);
    bool highest = true;
    // The range includes the bin itself, which must not beat itself. If bins 10 and 11 are equal,
    // 10 stands because 11 lies above it, and 11 falls because 10 lies below.
    for (std::int32_t other = first; other <= last && highest; ++other) {
      // Of equal neighbours the lower bin stands for the pair.
      highest = decibels[other] < decibels[bin] || (decibels[other] == decibels[bin] && other >= bin);
    }
    if (highest) peaks.push_back({bin * hertzPerBin, decibels[bin], bin});
  }
  // A stable sort keeps peaks of equal level in order of frequency.
  std::stable_sort(peaks.begin(), peaks.end(),
                   [](const SpectralPeak& a, const SpectralPeak& b) { return a.decibels > b.decibels; });
  if (peaks.size() > static_cast<std::size_t>(count)) peaks.resize(static_cast<std::size_t>(count));
  return peaks;
}

AnalysisReport Analyze(const SoundData& sound, int peakCount, const std::optional<TriggerRequest>& trigger) {
  auto engine = std::make_unique<FFTProcessor>();
  engine->Reset();
  engine->ResetPeaks();
  AnalysisReport report;
  std::vector<std::int32_t> scratch(kHop);
  std::int64_t added = 0;
  // The left channel's length is used for both, so the right one must be at least as long.
  const auto frames = static_cast<std::int64_t>(sound.left.size());
  for (std::int64_t offset = 0; offset < frames; offset += kHop) {
    // The last block may be short: 2500 frames go in as 1024, 1024 and 452.
    const auto count = static_cast<std::int32_t>(std::min<std::int64_t>(kHop, frames - offset));
    // Offsets within the engine's reach: each block is handed over from its own start.
    if (engine->AddBlock(sound.left.data() + offset, sound.right.data() + offset, kChannelBits, 0, count, kHop)) {
      ++report.windows;
      engine->ComputeSpectra();
      engine->DecayPeaks();
    }
    // Must come before the trigger search, which works out the ring's place in the file from the
    // samples added so far.
    added += count;
    if (trigger) {
      // The pairs that end in this block: the first starts at the previous block's last sample.
      const std::int32_t to = engine->WritePosition();
      // With a write position of 2048 after a block of 1024, the search starts at 1023, so a
      // crossing between two blocks is not lost. At the start of the ring there is no earlier
      // sample, hence the limit of 0.
      const std::int32_t from = std::max(to - count - 1, 0);
      // If 20480 samples are in and the write position is 4096, ring index 0 is frame 16384 and a
      // trigger at index 10 is reported as 16394.
      const std::int64_t ringStart = added - to;
      FindTriggers(engine->Ring(0), from, to, trigger->settings, ringStart, scratch, report.leftTriggers);
      FindTriggers(engine->Ring(1), from, to, trigger->settings, ringStart, scratch, report.rightTriggers);
    }
    engine->ResetBlockExtremes();
  }
  engine->ComputeCorrelation();
  report.correlation = engine->Correlation();
  // A recording too short for a single window has no spectrum, so its peak lists stay empty.
  if (report.windows > 0) {
    const double hertzPerBin = sound.sampleRate / FFTProcessor::kWindowLength;
    report.leftPeaks = StrongestPeaks(engine->SpectrumData(FFTProcessor::kSpectrumLeftPeak), FFTProcessor::kBins,
                                      hertzPerBin, peakCount);
    report.rightPeaks = StrongestPeaks(engine->SpectrumData(FFTProcessor::kSpectrumRightPeak), FFTProcessor::kBins,
                                       hertzPerBin, peakCount);
  }
  return report;
}

// Fills the request as it goes, so after an error it may be partly changed: "0.5,up" has already
// set the level. Use it only when the returned text is empty.
std::string ParseTrigger(const std::string& text, TriggerRequest* request) {
  const std::vector<std::string> parts = Split(text, ',');
  if (parts.size() < 2 || parts.size() > 3) return "--trigger takes LEVEL,SLOPE[,COMPARE]";
  float level = 0;
  const auto [end, error] = std::from_chars(parts[0].data(), parts[0].data() + parts[0].size(), level);
  // The whole part must be a number, so "0.5x" is refused. The negated range test also refuses
  // "nan", which from_chars accepts.
  if (error != std::errc() || end != parts[0].data() + parts[0].size() || !(level >= -1.0f && level <= 1.0f)) {
    return "the trigger level is a number from -1 to 1: " + parts[0];
  }
  ScopeTriggerSettings& settings = request->settings;
  settings.level = level;
  settings.method = ScopeTriggerSettings::kMethodNormal;
  if (parts[1] == "rising") {
    settings.onPositiveSlope = true;
    settings.onNegativeSlope = false;
  } else if (parts[1] == "falling") {
    settings.onPositiveSlope = false;
    settings.onNegativeSlope = true;
  } else if (parts[1] == "both") {
    settings.onPositiveSlope = settings.onNegativeSlope = true;
  } else {
    return "the trigger slope is rising, falling or both: " + parts[1];
  }
  // Without a third part, the compare mode stays as the request already had it.
  if (parts.size() == 3) {
    if (parts[2] == "level") {
      settings.compareMode = ScopeTriggerSettings::kCompareLevel;
    } else if (parts[2] == "magnitude") {
      settings.compareMode = ScopeTriggerSettings::kCompareMagnitude;
    } else {
      return "the trigger compares by level or magnitude: " + parts[2];
    }
  }
  return {};
}

}  // namespace sonoptic
