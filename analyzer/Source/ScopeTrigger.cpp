// The scope's copies out of the engine's rings: where a triggered (and
// optionally stabilised) window lies, and copying it.
#include <algorithm>
#include <cstring>

#include "analyzer/Source/FFTProcessor.h"
#include "analyzer/dsp/KernelDispatch.h"

namespace {

// Errors at or above this never qualify; correlations below its negative neither.
constexpr float kComparisonLimit = 4096.0f;
// Half of ScopeCaptureState::kWorkLength: CorrelateWithHistories puts one ring's correlation in
// each half of the work array, so a larger number here needs a larger array.
constexpr std::int32_t kMaxCorrelationLags = 8192;

// Tells whether the step from `now` to `next` is a rising trigger. In level mode the level belongs
// to the upper side: with level 0.5, 0.4 to 0.5 fires and 0.5 to 0.6 does not, so one crossing is
// found once.
bool CrossesPositive(const ScopeTriggerSettings& settings, float now, float next) {
  const float level = settings.level;
  switch (settings.compareMode) {
    case ScopeTriggerSettings::kCompareLevel:
      return level > now && next >= level;
    case ScopeTriggerSettings::kCompareLevelReached:
      // Not a crossing but a state: the signal is already at or above a level from zero up, or
      // below a negative one, and does not fall. A flat pair counts as rising here, and
      // CrossesNegative leaves it out.
      return (level >= 0.0f ? now >= level : level > now) && next >= now;
    case ScopeTriggerSettings::kCompareMagnitude: {
      const float magnitude = std::abs(level);
      return (magnitude > now && next >= magnitude) || (-magnitude > now && next >= -magnitude);
    }
    default:
      return false;
  }
}

// The level is still on the upper side here: with level 0.5, 0.5 to 0.4 fires and 0.6 to 0.5 does
// not yet.
bool CrossesNegative(const ScopeTriggerSettings& settings, float now, float next) {
  const float level = settings.level;
  switch (settings.compareMode) {
    case ScopeTriggerSettings::kCompareLevel:
      return now >= level && level > next;
    case ScopeTriggerSettings::kCompareLevelReached:
      return (level >= 0.0f ? now >= level : level > now) && now > next;
    case ScopeTriggerSettings::kCompareMagnitude: {
      const float magnitude = std::abs(level);
      return (now >= magnitude && magnitude > next) || (now >= -magnitude && -magnitude > next);
    }
    default:
      return false;
  }
}

bool Crosses(const ScopeTriggerSettings& settings, float now, float next) {
  return (settings.onPositiveSlope && CrossesPositive(settings, now, next)) ||
         (settings.onNegativeSlope && CrossesNegative(settings, now, next));
}

// `count` samples of `ring` from `start` into `destination`; the samples at or
// after `end` (or before 0) are not held and read as silence.
void CopyHeld(const float* ring, std::int32_t end, std::int32_t start, std::int32_t count, float* destination) {
  for (std::int32_t i = 0; i < count; ++i) {
    const std::int32_t position = start + i;
    destination[i] = position >= 0 && position < end ? ring[position] : 0.0f;
  }
}

}  // namespace

// Both samples of a pair lie inside [from, to) and the second one is the trigger point, so a point
// is never `from` itself. `point` stays untouched when nothing fires.
bool FFTProcessor::FindFirstTrigger(const float* ring, std::int32_t from, std::int32_t to,
                                    const ScopeTriggerSettings& settings, std::int32_t* point) {
  for (std::int32_t i = from; i < to - 1; ++i) {
    if (Crosses(settings, ring[i], ring[i + 1])) {
      *point = i + 1;
      return true;
    }
  }
  return false;
}

// Lists the points in rising order without a limit of its own: `candidates` needs room for up to
// to - from - 1 entries.
std::int32_t FFTProcessor::FindAllTriggers(const float* ring, std::int32_t from, std::int32_t to,
                                           const ScopeTriggerSettings& settings, std::int32_t* candidates) {
  std::int32_t count = 0;
  for (std::int32_t i = from; i < to - 1; ++i) {
    if (Crosses(settings, ring[i], ring[i + 1])) candidates[count++] = i + 1;
  }
  return count;
}

// A lone ring goes into `first`, so callers need to test only that one for null. firstIsRight
// marks a lone right channel, which CopyWindow then sends to the right destination.
FFTProcessor::RingPair FFTProcessor::DisplayRings(const ScopeChannelSelection& selection) const {
  switch (selection.source) {
    case ScopeChannelSelection::kSum:
      return {rings_[kRingSum].data(), nullptr};
    case ScopeChannelSelection::kDifference:
      return {rings_[kRingDifference].data(), nullptr};
    case ScopeChannelSelection::kInputs:
      break;
    default:
      return {};
  }
  const float* left = selection.captureLeft ? rings_[kRingLeft].data() : nullptr;
  const float* right = selection.captureRight ? rings_[kRingRight].data() : nullptr;
  return left ? RingPair{left, right} : RingPair{right, nullptr, right != nullptr};
}

// A sum or difference is searched on the ring that is shown, whatever onLeft and onRight say. For
// the inputs the trigger channels are chosen apart from the captured ones, so a channel that is
// not shown can trigger.
FFTProcessor::RingPair FFTProcessor::SearchRings(const ScopeChannelSelection& selection,
                                                 const ScopeTriggerSettings& settings) const {
  if (selection.source != ScopeChannelSelection::kInputs) return {DisplayRings(selection).first, nullptr};
  const float* left = settings.onLeft ? rings_[kRingLeft].data() : nullptr;
  const float* right = settings.onRight ? rings_[kRingRight].data() : nullptr;
  return left ? RingPair{left, right} : RingPair{right, nullptr};
}

// Taking the length off the write position avoids adding it to start, which could overflow. With
// 1000 samples written and a length of 400, 600 is the last start that passes.
bool FFTProcessor::WindowHeld(std::int32_t start, std::int32_t length) const {
  return start >= 0 && length >= 0 && start <= writePosition_ - length;
}

// Checks before it writes, so a refused window leaves the state and the destinations as they were.
// A null destination is skipped and the copy still succeeds.
bool FFTProcessor::CopyWindow(ScopeCaptureState& state, RingPair display, std::int32_t start, std::int32_t length) {
  if (!WindowHeld(start, length)) return false;
  float* firstDestination = display.firstIsRight ? state.rightDestination : state.leftDestination;
  if (display.first && firstDestination) {
    std::memcpy(firstDestination + state.startIndex, display.first + start, sizeof(float) * length);
  }
  if (display.second && state.rightDestination) {
    std::memcpy(state.rightDestination + state.startIndex, display.second + start, sizeof(float) * length);
  }
  state.windowRingPosition = start;
  state.samplesAfterWindow = writePosition_ - start - length;
  return true;
}

// Replaces only the part from historyIndex on, which is the part the next block is compared with.
// `first` goes to leftHistory even when it is a lone right channel, because StabiliseWindow
// compares it there.
void FFTProcessor::RefreshHistories(ScopeCaptureState& state, RingPair display, std::int32_t offset) const {
  const std::int32_t count = ScopeCaptureState::kHistoryLength - state.historyIndex;
  if (count <= 0) return;
  // A short visible span puts the comparison window near the newest sample:
  // what is not held yet is silence.
  if (display.first && state.leftHistory) {
    CopyHeld(display.first, writePosition_, offset, count, state.leftHistory + state.historyIndex);
  }
  if (display.second && state.rightHistory) {
    CopyHeld(display.second, writePosition_, offset, count, state.rightHistory + state.historyIndex);
  }
}

// Sum of squared differences between the rings at `position` and the histories; 0 is a perfect
// match. The histories must hold searchMargin samples from historyIndex on, and scratch as many
// floats, used again for the second ring.
float FFTProcessor::LeastSquaresError(const ScopeCaptureState& state, const float* ring1, const float* ring2,
                                      std::int32_t position, float* scratch) const {
  const std::int32_t margin = state.searchMargin;
  float error = 0.0f;
  SignalKernels::VecSub(ring1 + position, state.leftHistory + state.historyIndex, scratch, margin);
  SignalKernels::VecDot(scratch, scratch, margin, &error);
  if (ring2) {
    float second = 0.0f;
    SignalKernels::VecSub(ring2 + position, state.rightHistory + state.historyIndex, scratch, margin);
    SignalKernels::VecDot(scratch, scratch, margin, &second);
    error += second;
  }
  return error;
}

// Entry k of the result rates the ring stretch that begins at from + k, both rings added. 100 lags
// with a margin of 50 read 149 ring samples. The result lies in state.work and lasts until that
// array is next used.
const float* FFTProcessor::CorrelateWithHistories(ScopeCaptureState& state, const float* ring1, const float* ring2,
                                                  std::int32_t from, std::int32_t lags) const {
  const std::int32_t margin = state.searchMargin;
  float* sum = state.work.data();
  float* second = state.work.data() + kMaxCorrelationLags;
  SignalKernels::CrossCorrelate(state.leftHistory + state.historyIndex, margin, ring1 + from, lags + margin - 1, sum,
                                lags, 0);
  if (ring2) {
    SignalKernels::CrossCorrelate(state.rightHistory + state.historyIndex, margin, ring2 + from, lags + margin - 1,
                                  second, lags, 0);
    SignalKernels::VecAdd(sum, second, sum, lags);
  }
  return sum;
}

// Returns the position of the best-matching comparison stretch, not of the window: the caller
// takes comparisonOffset off it. The preset result stands for the newest window and remains when
// there is no history to compare with or no position qualifies.
std::int32_t FFTProcessor::StabiliseWindow(ScopeCaptureState& state, const float* ring1, const float* ring2,
                                           std::int32_t start, std::int32_t range, std::int32_t method) const {
  std::int32_t best = writePosition_ - state.length + state.comparisonOffset;
  const std::int32_t margin = state.searchMargin;
  if (!ring1 || margin <= 0 || !state.leftHistory || (ring2 && !state.rightHistory)) return best;
  // Each stretch must end inside the range: a range of 2000 and a margin of 500 give 1500
  // positions.
  const std::int32_t candidates = range - margin;
  if (method == kStabiliseLeastSquares) {
    float bestError = kComparisonLimit;
    for (std::int32_t k = 0; k < candidates; ++k) {
      const float error = LeastSquaresError(state, ring1, ring2, start + k, state.work.data());
      // Strictly less, so the earliest of equal errors wins.
      if (error < bestError) {
        bestError = error;
        best = start + k;
      }
    }
  } else if (method == kStabiliseCrossCorrelation && candidates > 0) {
    const std::int32_t lags = std::min(candidates, kMaxCorrelationLags);
    const float* correlation = CorrelateWithHistories(state, ring1, ring2, start, lags);
    float maximum = 0.0f;
    std::int32_t index = 0;
    SignalKernels::VecMaxIndex(correlation, lags, &maximum, &index);
    if (maximum >= -kComparisonLimit) best = start + index;
  }
  return best;
}

// Like StabiliseWindow, but only trigger points compete, so a match keeps a trigger
// preTriggerSamples into the window. The preset result acts as if a trigger lay at the end of the
// searched stretch.
std::int32_t FFTProcessor::StabiliseOnCandidates(ScopeCaptureState& state, const float* ring1, const float* ring2,
                                                 std::int32_t start, std::int32_t method) const {
  // The way from a trigger point back to its comparison stretch. With 100 pre-trigger samples and
  // an offset of 30 the lead is 70: point 5000 is compared at 4930, and the caller's window begins
  // at 4900.
  const std::int32_t lead = state.preTriggerSamples - state.comparisonOffset;
  std::int32_t best = start + state.newSamples - lead;
  const std::int32_t margin = state.searchMargin;
  if (!ring1 || margin <= 0 || !state.leftHistory || (ring2 && !state.rightHistory)) return best;
  const std::int32_t* lists[] = {state.candidates1.data(), state.candidates2.data()};
  const std::int32_t counts[] = {state.candidateCount1, state.candidateCount2};
  if (method == kStabiliseLeastSquares) {
    float bestError = kComparisonLimit;
    for (int list = 0; list < 2; ++list) {
      for (std::int32_t i = 0; i < counts[list]; ++i) {
        const std::int32_t position = lists[list][i] - lead;
        const float error = LeastSquaresError(state, ring1, ring2, position, state.work.data());
        if (error < bestError) {
          bestError = error;
          best = position;
        }
      }
    }
  } else if (method == kStabiliseCrossCorrelation && state.newSamples > 0) {
    const std::int32_t lags = std::min(state.newSamples, kMaxCorrelationLags);
    const float* correlation = CorrelateWithHistories(state, ring1, ring2, start - lead, lags);
    float bestValue = -kComparisonLimit;
    for (int list = 0; list < 2; ++list) {
      for (std::int32_t i = 0; i < counts[list]; ++i) {
        // The correlation was taken from start - lead, so the lead cancels out: with start 10000,
        // point 10240 is entry 240. Points past the last lag are passed over.
        const std::int32_t lag = lists[list][i] - start;
        if (lag < 0 || lag >= lags) continue;
        // The later of equal values wins.
        if (correlation[lag] >= bestValue) {
          bestValue = correlation[lag];
          best = lists[list][i] - lead;
        }
      }
    }
  }
  return best;
}

bool FFTProcessor::CopyTriggeredWindow(ScopeCaptureState& state, const ScopeChannelSelection& selection,
                                       const ScopeTriggerSettings& settings, std::int32_t stabilisation) {
  const std::int32_t pos = writePosition_;
  const std::int32_t length = state.length;
  const std::int32_t pre = state.preTriggerSamples;
  const std::int32_t fresh = state.newSamples;
  const std::int32_t margin = state.searchMargin;
  const std::int32_t comparison = state.comparisonOffset;
  const std::int32_t range = state.stabilisationSpan;
  const RingPair display = DisplayRings(selection);
  const bool stabilised = stabilisation != kStabiliseNone;

  if (settings.method == ScopeTriggerSettings::kMethodNone) {
    if (!stabilised) {
      if (pos <= length || !display.first) return false;
      return CopyWindow(state, display, pos - length, length);
    }
    // Room for the window and the comparison at each position. Range 1000, length 800 and offset
    // 200 give 1800: at write position 10000 the comparisons begin at 8400 and the first window at
    // 8200.
    const std::int32_t span = std::max(range + length, range + comparison) - std::min(comparison, 0);
    if (pos <= span || !display.first) return false;
    const std::int32_t start = pos - span + comparison;
    const std::int32_t offset = StabiliseWindow(state, display.first, display.second, start, range, stabilisation);
    // Tested ahead of the refresh, so that a refused window does not change the histories.
    if (!WindowHeld(offset - comparison, length)) return false;
    RefreshHistories(state, display, offset);
    return CopyWindow(state, display, offset - comparison, length);
  }

  const RingPair search = SearchRings(selection, settings);
  if (!search.first) return false;
  const bool fallback = settings.method == ScopeTriggerSettings::kMethodAuto || settings.force;
  if (!stabilised) {
    // Goes back far enough that a window on the last possible point is complete. Pre 100, fresh
    // 512 and length 1000 give 1512: at write position 10000 the search covers 8588 to 9099, and
    // point 9099 puts the window at 8999 to 9998.
    const std::int32_t span = std::max(pre + fresh, fresh + length) - std::min(pre, 0);
    if (pos <= span) return false;
    const std::int32_t start = pos - span + pre;
    std::int32_t point1 = 0, point2 = 0;
    const bool found1 = FindFirstTrigger(search.first, start, start + fresh, settings, &point1);
    const bool found2 = search.second && FindFirstTrigger(search.second, start, start + fresh, settings, &point2);
    std::int32_t windowStart = pos - length;
    if (found1 || found2) {
      // Of equal points the second ring's is taken.
      const std::int32_t point = found2 && (!found1 || point2 <= point1) ? point2 : point1;
      windowStart = point - pre;
    } else if (!fallback) {
      return false;
    }
    return CopyWindow(state, display, windowStart, length);
  }

  const std::int32_t span =
      std::max({margin + fresh + comparison, pre + fresh, length + margin + fresh}) - std::min({pre, comparison, 0});
  if (pos <= span) return false;
  const std::int32_t start = pos - span + pre;
  state.candidateCount1 = FindAllTriggers(search.first, start, start + fresh, settings, state.candidates1.data());
  state.candidateCount2 =
      search.second ? FindAllTriggers(search.second, start, start + fresh, settings, state.candidates2.data()) : 0;
  // With a fallback the empty lists go on, and StabiliseOnCandidates returns its preset position.
  if (state.candidateCount1 == 0 && state.candidateCount2 == 0 && !fallback) return false;
  const std::int32_t offset = StabiliseOnCandidates(state, search.first, search.second, start, stabilisation);
  if (!WindowHeld(offset - comparison, length)) return false;
  RefreshHistories(state, display, offset);
  return CopyWindow(state, display, offset - comparison, length);
}

bool FFTProcessor::CopyLatestWindow(ScopeCaptureState& state, const ScopeChannelSelection& selection,
                                    std::int32_t count) {
  const RingPair display = DisplayRings(selection);
  if (!display.first) return false;
  // `count` is how far back the window begins and must be at least state.length, or the copy is
  // refused; 600 back with a length of 400 leaves 200 newer samples.
  return CopyWindow(state, display, writePosition_ - count, state.length);
}
