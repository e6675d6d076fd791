#pragma once
// The analysis engine run over a recording as the analysis program's
// controller runs it over captured audio: blocks in hops of 1024 samples, a
// 16384-point spectrum per hop, peak hold, the correlation of the last 8192
// samples, and optionally the scope's trigger points.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "analyzer/Source/ScopeRecords.h"
#include "tools/sonoptic-analyze/SoundFile.h"

namespace sonoptic {

struct SpectralPeak {
  double hertz = 0;
  double decibels = 0;
  std::int32_t bin = 0;
};

struct TriggerRequest {
  ScopeTriggerSettings settings;
};

struct AnalysisReport {
  int windows = 0;
  // Strongest first.
  std::vector<SpectralPeak> leftPeaks;
  std::vector<SpectralPeak> rightPeaks;
  float correlation = 0;
  // Frame positions in the file of the trigger points of each input.
  std::vector<std::int64_t> leftTriggers;
  std::vector<std::int64_t> rightTriggers;
};

constexpr std::int32_t kHop = 1024;

AnalysisReport Analyze(const SoundData& sound, int peakCount, const std::optional<TriggerRequest>& trigger);

// The strongest local maxima of a dB spectrum, each the highest within
// `separation` bins on either side, above `floorDb`.
std::vector<SpectralPeak> StrongestPeaks(const float* decibels, std::int32_t bins, double hertzPerBin, int count,
                                         std::int32_t separation = 8, float floorDb = -140.0f);

// "LEVEL,SLOPE[,COMPARE]": SLOPE rising, falling or both; COMPARE level (the
// default) or magnitude. Empty error text on success.
std::string ParseTrigger(const std::string& text, TriggerRequest* request);

}  // namespace sonoptic
