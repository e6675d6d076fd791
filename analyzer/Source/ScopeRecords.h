#pragma once
// The records a scope view hands to the analysis engine for each block: which
// rings it shows, how it triggers, and where the engine copies the window it
// chose. The view owns them; the engine reads the settings and fills the
// capture state.

#include <array>
#include <cstdint>

struct ScopeChannelSelection {
  static constexpr std::int32_t kInputs = 0;
  static constexpr std::int32_t kSum = 1;
  static constexpr std::int32_t kDifference = 2;  // right minus left

  std::int32_t source = kInputs;
  bool captureLeft = true;
  bool captureRight = true;
};

struct ScopeTriggerSettings {
  static constexpr std::int32_t kMethodNone = 0;
  static constexpr std::int32_t kMethodAuto = 1;
  static constexpr std::int32_t kMethodNormal = 2;
  static constexpr std::int32_t kMethodSingleSweep = 3;

  static constexpr std::int32_t kCompareLevel = 0;
  static constexpr std::int32_t kCompareLevelReached = 1;
  static constexpr std::int32_t kCompareMagnitude = 2;

  std::int32_t method = kMethodNone;
  std::int32_t compareMode = kCompareLevel;
  bool force = false;
  float level = 0.0f;
  bool onLeft = true;
  bool onRight = false;
  bool onPositiveSlope = true;
  bool onNegativeSlope = false;
};

// The waveform recognition that keeps a trace still from block to block.
enum ScopeStabilisation : std::int32_t {
  kStabiliseNone = 0,
  kStabiliseLeastSquares = 1,
  kStabiliseCrossCorrelation = 2,
};

// About 1.1 MB: the view keeps its two on the heap with itself.
struct ScopeCaptureState {
  static constexpr std::int32_t kCandidateCapacity = 131072;
  static constexpr std::int32_t kHistoryLength = 2048;
  static constexpr std::int32_t kWorkLength = 16384;

  std::array<std::int32_t, kCandidateCapacity> candidates1{};
  std::array<std::int32_t, kCandidateCapacity> candidates2{};
  std::int32_t candidateCount1 = 0;
  std::int32_t candidateCount2 = 0;
  float* leftDestination = nullptr;
  float* rightDestination = nullptr;
  std::int32_t startIndex = 0;
  std::int32_t length = 0;
  // kHistoryLength floats each, or null.
  float* leftHistory = nullptr;
  float* rightHistory = nullptr;
  std::int32_t historyIndex = 0;
  std::int32_t searchMargin = 0;
  std::array<float, kWorkLength> work{};
  std::int32_t preTriggerSamples = 0;
  std::int32_t newSamples = 0;
  std::int32_t comparisonOffset = 0;
  std::int32_t stabilisationSpan = 0;
  // Results of the last copy.
  std::int32_t windowRingPosition = 0;
  std::int32_t samplesAfterWindow = 0;
};
