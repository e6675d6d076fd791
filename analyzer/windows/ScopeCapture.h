#pragma once
// The per-block capture both scope views share: whether a trigger may be
// searched now (pause, hold-off, single sweep), the triggered copy out of the
// engine's rings into the trace arrays, and the tail fill that continues the
// arrays with the samples that followed the copied window. GUI thread only.

#include <array>
#include <cstdint>
#include <memory>

#include "analyzer/Source/ScopeRecords.h"
#include "analyzer/windows/ScopeViewReports.h"

class FFTProcessor;

class ScopeCapture {
 public:
  // Every trace array: time -44100 .. +44100 samples, the trigger point at 44100.
  static constexpr std::int32_t kTracePoints = 88201;
  static constexpr std::int32_t kPreTriggerSamples = 44100;
  static constexpr std::int32_t kSearchMargin = 1024;
  static constexpr std::int32_t kComparisonOffset = kPreTriggerSamples - 512;
  static constexpr std::int32_t kStabilisationSpan = 2048;
  static constexpr std::int32_t kMostNewSamples = 8192;

  struct Outcome {
    ScopeTriggerState state;
    bool triggered;
  };

  ScopeCapture();
  ScopeCapture(const ScopeCapture&) = delete;
  ScopeCapture& operator=(const ScopeCapture&) = delete;

  // The y arrays (or x and y) both copies write to; null for a side not shown.
  void SetDestinations(float* left, float* right);
  // Triggered copies of `length` samples (1 to kTracePoints) from 44100
  // samples before the trigger point.
  void SetWindowLength(std::int32_t length);

  // One block of `newSamples` added to the engine's rings; `now` in seconds
  // since 2001-01-01.
  Outcome Process(FFTProcessor& engine, std::int32_t newSamples, std::int32_t stabilisation, double now);

  // A: the triggered copies; B: the tail fill.
  const ScopeCaptureState& Triggered() const { return *triggered_; }
  const ScopeCaptureState& Tail() const { return *tail_; }

  ScopeChannelSelection selection;
  ScopeTriggerSettings settings;
  // Seconds after a trigger before the next one is searched for.
  double holdoff = 0.0;
  double lastTriggerTime = 0.0;
  bool paused = false;
  bool forceTrigger = false;
  bool singleSweepArmed = false;

 private:
  bool Holding(double now);
  void FillTail(FFTProcessor& engine, std::int32_t newSamples);

  std::unique_ptr<ScopeCaptureState> triggered_;
  std::unique_ptr<ScopeCaptureState> tail_;
  std::array<float, ScopeCaptureState::kHistoryLength> leftHistory_{};
  std::array<float, ScopeCaptureState::kHistoryLength> rightHistory_{};
};
