#pragma once
// Blocks of synthetic input through the real engine to a scope view, as the
// analysis controller hands them over: in hops, then the view, then the
// block extremes cleared.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "analyzer/Source/AnalysisViewLinks.h"
#include "analyzer/Source/FFTProcessor.h"
#include "analyzer/windows/ScopeViewReports.h"

namespace scope_testing {

// The frames of a block the tests feed a scope view.
inline constexpr std::int32_t kBlock = 3200;

// A signal by sample index.
using Signal = std::function<float(std::int64_t)>;

inline Signal Sine(double hertz, double amplitude, double rate = 48000.0, double degrees = 0.0) {
  return [=](std::int64_t n) {
    return static_cast<float>(amplitude *
                              std::sin(2.0 * M_PI * hertz * static_cast<double>(n) / rate + degrees * M_PI / 180.0));
  };
}

inline Signal Constant(float value) {
  return [=](std::int64_t) { return value; };
}

// Rises by 1/period per sample from -0.5 and falls back once a period, so
// that neighbouring samples tell whether a copy kept them in order.
inline Signal Sawtooth(std::int32_t period) {
  return [=](std::int64_t n) { return static_cast<float>(n % period) / static_cast<float>(period) - 0.5f; };
}

class ScopeFeed {
 public:
  static constexpr std::int32_t kHop = 1024;
  // The scopes read the rings alone.
  static constexpr std::int32_t kNoSpectra = 0;

  ScopeFeed(Signal left, Signal right) : left_(std::move(left)), right_(std::move(right)) {}

  // One block of `frames` to `view`.
  void Block(ScopeViewLink& view, std::int32_t frames) {
    std::vector<float> left(frames), right(frames);
    for (std::int32_t i = 0; i < frames; ++i) {
      left[i] = left_(next_ + i);
      right[i] = right_(next_ + i);
    }
    next_ += frames;
    for (std::int32_t offset = 0; offset < frames; offset += kHop) {
      engine_->AddBlock(left.data(), right.data(), kNoSpectra, offset, std::min(kHop, frames - offset), kHop);
    }
    engine_->ComputeCorrelation();
    view.ProcessBlock(engine_.get(), frames);
    engine_->ResetBlockExtremes();
  }
  void Blocks(ScopeViewLink& view, int count, std::int32_t frames) {
    for (int i = 0; i < count; ++i) Block(view, frames);
  }
  void SetSignals(Signal left, Signal right) {
    left_ = std::move(left);
    right_ = std::move(right);
  }
  // Samples fed so far.
  std::int64_t Fed() const { return next_; }
  FFTProcessor& Engine() { return *engine_; }

 private:
  std::unique_ptr<FFTProcessor> engine_ = std::make_unique<FFTProcessor>();
  Signal left_;
  Signal right_;
  std::int64_t next_ = 0;
};

// Every state the view reported, in order.
class LampRecorder : public ScopeTriggerIndicator {
 public:
  void SetTriggerState(std::int32_t state) override { states.push_back(state); }
  std::int32_t Last() const { return states.empty() ? -1 : states.back(); }
  std::vector<std::int32_t> states;
};

// Every span the view reported.
class ReadoutRecorder : public ScopeRulerReadout {
 public:
  void RulersChanged(float low, float high) override { heard.emplace_back(low, high); }
  std::vector<std::pair<float, float>> heard;
};

}  // namespace scope_testing
