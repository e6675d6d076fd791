#include "analyzer/windows/ScopeCapture.h"

#include <algorithm>

#include "analyzer/Source/FFTProcessor.h"

namespace {

constexpr std::int32_t kNewSamplesAtConstruction = 1024;

// The span the stabilisation searches: the block's new samples and a
// comparison window, trimmed a little once it grows past one window.
std::int32_t StabilisationSpanFor(std::int32_t newSamples) {
  const std::int32_t span = std::min(ScopeCapture::kSearchMargin + newSamples, ScopeCapture::kMostNewSamples);
  return span > ScopeCapture::kSearchMargin ? span - 100 : span;
}

}  // namespace

ScopeCapture::ScopeCapture()
    : triggered_(std::make_unique<ScopeCaptureState>()), tail_(std::make_unique<ScopeCaptureState>()) {
  ScopeCaptureState& a = *triggered_;
  a.leftHistory = leftHistory_.data();
  a.rightHistory = rightHistory_.data();
  a.searchMargin = kSearchMargin;
  a.preTriggerSamples = kPreTriggerSamples;
  a.newSamples = kNewSamplesAtConstruction;
  a.comparisonOffset = kComparisonOffset;
  a.stabilisationSpan = StabilisationSpanFor(kNewSamplesAtConstruction);
}

void ScopeCapture::SetDestinations(float* left, float* right) {
  for (ScopeCaptureState* state : {triggered_.get(), tail_.get()}) {
    state->leftDestination = left;
    state->rightDestination = right;
  }
}

void ScopeCapture::SetWindowLength(std::int32_t length) {
  ScopeCaptureState& a = *triggered_;
  a.length = std::clamp(length, 1, kTracePoints);
  a.startIndex = 0;
  a.preTriggerSamples = kPreTriggerSamples;
  a.comparisonOffset = kComparisonOffset;
  a.stabilisationSpan = kStabilisationSpan;
  a.searchMargin = kSearchMargin;
}

bool ScopeCapture::Holding(double now) {
  settings.force = false;
  switch (settings.method) {
    case ScopeTriggerSettings::kMethodAuto:
    case ScopeTriggerSettings::kMethodNormal:
      settings.force = forceTrigger;
      return lastTriggerTime + holdoff > now && !forceTrigger;
    case ScopeTriggerSettings::kMethodSingleSweep:
      return !singleSweepArmed;
    default:
      return false;
  }
}

ScopeCapture::Outcome ScopeCapture::Process(FFTProcessor& engine, std::int32_t newSamples, std::int32_t stabilisation,
                                            double now) {
  const bool holding = Holding(now);
  ScopeCaptureState& a = *triggered_;
  a.stabilisationSpan = StabilisationSpanFor(newSamples);
  a.newSamples = std::min(newSamples, kMostNewSamples);
  const ScopeTriggerState untriggered = holding ? kTriggerHolding : kTriggerWaiting;
  if (a.length <= 0 || newSamples <= 0) return {untriggered, false};

  if (!paused && !holding && engine.CopyTriggeredWindow(a, selection, settings, stabilisation)) {
    tail_->startIndex = a.startIndex + a.length;
    lastTriggerTime = now;
    singleSweepArmed = false;
    return {kTriggerTriggered, true};
  }
  FillTail(engine, newSamples);
  return {untriggered, false};
}

// The samples that followed the last copied window go on behind it until
// the arrays are full. The count never exceeds what the rings hold: the carry
// counts samples after a copied window, and the engine keeps more than a
// whole trace when it compacts.
void ScopeCapture::FillTail(FFTProcessor& engine, std::int32_t newSamples) {
  ScopeCaptureState& a = *triggered_;
  ScopeCaptureState& b = *tail_;
  const std::int32_t space = kTracePoints - b.startIndex;
  const std::int32_t count = a.samplesAfterWindow + newSamples;
  if (space <= 0) return;
  b.length = std::min(space, count);
  if (engine.CopyLatestWindow(b, selection, count)) {
    b.startIndex += b.length;
    a.samplesAfterWindow = 0;
  }
}
