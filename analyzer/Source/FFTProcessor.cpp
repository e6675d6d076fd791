/*
 * Turns a stream of left and right samples into power spectra, their decibel forms, falling peaks,
 * a correlation figure and the phase between the inputs. AddBlock feeds the rings, transforms a
 * window once enough samples lie past windowStart_, and stores the channel bits that later steer
 * ComputeSpectra and DecayPeaks. ComputeSpectra has to run after it, since the peaks, the
 * difference, the copies and the display reduction read the decibel spectra rather than the
 * powers. ComputeCorrelation works straight from the newest ring samples and needs no transform.
 */
#include "analyzer/Source/FFTProcessor.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "analyzer/dsp/KernelDispatch.h"
#include "analyzer/framework/CurrentTime.h"

namespace {

// The smallest normal float: the power floor of the maximum spectrum.
constexpr float kPowerFloor = 1.17549435e-38f;

bool Has(std::int32_t bits, std::int32_t any) { return (bits & any) != 0; }

}  // namespace

FFTProcessor::SimdLevelSelected::SimdLevelSelected() {
  static std::once_flag once;
  // The flag is shared by the whole process, so later engines skip the call, and one constructed
  // at the same time on another thread waits until the level is set.
  std::call_once(once, [] { SignalKernels::InitSimdLevel(); });
}

FFTProcessor::FFTProcessor() : transform_(kWindowLength, kKaiserAlpha) {
  // Every ring is cleared, the sum and difference rings too: a view may copy
  // from them before the first block reaches them.
  for (auto& ring : rings_) SignalKernels::VecFill(0.0f, ring.data(), kRingLength);
  for (auto* buffer : {&leftPower_, &rightPower_, &maximumPower_}) {
    SignalKernels::VecFill(0.0f, buffer->data(), kWindowLength);
  }
  leftComplex_.fill(0.0f);
  rightComplex_.fill(0.0f);
  // The arrays have no initialisers of their own, so they must be filled here. The spectra start
  // at the floor because zero would read as a level of 0 dB.
  for (auto& spectrum : spectra_) SignalKernels::VecFill(kFloorDb, spectrum.data(), kBins);
  correlationScratch_.fill(0.0f);
  for (auto& scratch : transferScratch_) scratch.fill(0.0f);
}

FFTProcessor::~FFTProcessor() = default;

// Restarts the sample store only: spectra, peaks, block extremes and correlation keep their
// values. The next window completes after 16384 new samples.
void FFTProcessor::Reset() {
  for (auto& ring : rings_) SignalKernels::VecFill(0.0f, ring.data(), kRingLength);
  writePosition_ = 0;
  windowStart_ = 0;
}

// Only the kBins powers that ComputeSpectra reads are restarted here; ResetPeaks refills the whole
// buffer.
void FFTProcessor::RestartMaximum() { SignalKernels::VecFill(kPowerFloor, maximumPower_.data(), kBins); }

void FFTProcessor::ComputeDifferenceSpectrum() {
  SignalKernels::VecSub(spectra_[kSpectrumRight].data(), spectra_[kSpectrumLeft].data(),
                        spectra_[kSpectrumDifference].data(), kBins);
}

// With the held peaks at the floor, the next DecayPeaks lifts them to the current spectra. The
// left, right, maximum and difference spectra themselves stay as they are.
void FFTProcessor::ResetPeaks() {
  SignalKernels::VecFill(kPowerFloor, maximumPower_.data(), kWindowLength);
  for (std::int32_t peak : {kSpectrumLeftPeak, kSpectrumRightPeak, kSpectrumMaximumPeak}) {
    SignalKernels::VecFill(kFloorDb, spectra_[peak].data(), kBins);
  }
}

// Moves the newest 98441 samples to the front of each ring. With writePosition_ at 131000, 32559
// samples are dropped, and a window start of 120000 becomes 87441, still 11000 samples behind the
// write position. AddBlock compacts only when a block of at most kMaxBlock would reach the end, so
// writePosition_ is at least kKeptAtCompaction and the drop is never negative.
void FFTProcessor::Compact() {
  const std::int32_t dropped = writePosition_ - kKeptAtCompaction;
  for (auto& ring : rings_) std::copy_n(ring.data() + dropped, kKeptAtCompaction, ring.data());
  // A window that started in the dropped samples starts again at the oldest kept one.
  windowStart_ = std::max(windowStart_ - dropped, 0);
  writePosition_ = kKeptAtCompaction;
}

std::int32_t FFTProcessor::AddBlock(const float* left, const float* right, std::int32_t channelBits,
                                    std::int32_t offset, std::int32_t count, std::int32_t hop) {
  // kMaxBlock is 131072 - 98441 = 32631, the room left after compaction, so an accepted block
  // fits. A count of 0 is accepted and can still complete a window from samples already held. A
  // refused block leaves the earlier channel bits in force.
  if (count < 0 || count > kMaxBlock || offset < 0) return 0;
  channelBits_ = channelBits;
  if (writePosition_ + count >= kRingLength) Compact();

  float* leftRing = rings_[kRingLeft].data() + writePosition_;
  float* rightRing = rings_[kRingRight].data() + writePosition_;
  float* sumRing = rings_[kRingSum].data() + writePosition_;
  float* differenceRing = rings_[kRingDifference].data() + writePosition_;
  if (count > 0) {
    SignalKernels::VecCopy(left + offset, leftRing, count);
    SignalKernels::VecCopy(right + offset, rightRing, count);
    SignalKernels::VecAdd(leftRing, rightRing, sumRing, count);
    SignalKernels::VecSub(leftRing, rightRing, differenceRing, count);
    for (std::int32_t ring = 0; ring < 4; ++ring) {
      float minimum = 0.0f;
      float maximum = 0.0f;
      SignalKernels::VecMin(rings_[ring].data() + writePosition_, count, &minimum);
      SignalKernels::VecMax(rings_[ring].data() + writePosition_, count, &maximum);
      // The extremes gather over successive blocks until ResetBlockExtremes. As they restart from
      // 0, the minimum is never above 0 and the maximum never below it.
      extremes_[2 * ring] = std::min(extremes_[2 * ring], minimum);
      extremes_[2 * ring + 1] = std::max(extremes_[2 * ring + 1], maximum);
    }
  }
  writePosition_ += count;

  // With a hop of 4096 the first window completes at 16384 samples and the second at 20480. A
  // block that spans several hops still completes one window; the rest wait for later calls.
  if (writePosition_ - windowStart_ < kWindowLength) return 0;
  const bool maximum = Has(channelBits, kMaximum | kLeftAndRight);
  // Both transforms receive the same buffer, which is how one spectrum covers both inputs; null
  // leaves it untouched when no view asks for it.
  float* maximumPower = maximum ? maximumPower_.data() : nullptr;
  // A choice of left alone skips the right transform and the reverse, so the skipped input keeps
  // the powers and complex values of its last window.
  if (Has(channelBits, kLeft | kMaximum | kDifference | kLeftAndRight)) {
    transform_.Transform(rings_[kRingLeft].data() + windowStart_, leftPower_.data(), leftComplex_.data(), maximumPower);
  }
  if (Has(channelBits, kRight | kMaximum | kDifference | kLeftAndRight)) {
    transform_.Transform(rings_[kRingRight].data() + windowStart_, rightPower_.data(), rightComplex_.data(),
                         maximumPower);
  }
  windowStart_ += hop;
  return 1;
}

void FFTProcessor::ComputeSpectra() {
  if (Has(channelBits_, kLeft | kDifference | kLeftAndRight)) {
    PowerToDecibels(leftPower_.data(), spectra_[kSpectrumLeft].data(), kBins);
  }
  if (Has(channelBits_, kRight | kDifference | kLeftAndRight)) {
    PowerToDecibels(rightPower_.data(), spectra_[kSpectrumRight].data(), kBins);
  }
  if (Has(channelBits_, kMaximum | kLeftAndRight)) {
    PowerToDecibels(maximumPower_.data(), spectra_[kSpectrumMaximum].data(), kBins);
  }
}

void FFTProcessor::DecayPeaks() { DecayPeaksTo(Grandel::CurrentTime()); }

void FFTProcessor::DecayPeaksTo(double now) {
  // The step is negative: 0.05 s since the last call gives -6.4 dB.
  const auto decay = static_cast<float>((now - lastDecayTime_) * -kPeakDecayDbPerSecond);
  lastDecayTime_ = now;
  if (Has(channelBits_, kLeft | kLeftAndRight)) {
    DecayAndHoldPeaks(spectra_[kSpectrumLeftPeak].data(), spectra_[kSpectrumLeft].data(), decay, kBins);
  }
  if (Has(channelBits_, kRight | kLeftAndRight)) {
    DecayAndHoldPeaks(spectra_[kSpectrumRightPeak].data(), spectra_[kSpectrumRight].data(), decay, kBins);
  }
  // kLeftAndRight moves the left and right peaks but not the maximum's, although ComputeSpectra
  // refreshes the maximum spectrum for it.
  if (Has(channelBits_, kMaximum)) {
    DecayAndHoldPeaks(spectra_[kSpectrumMaximumPeak].data(), spectra_[kSpectrumMaximum].data(), decay, kBins);
  }
}

// Computes the covariance over the product of the deviations for the newest 8192 samples.
// Identical sines of amplitude 1 have a mean product of 0.5 and deviations near 0.707, which gives
// 1. The result is cleared first, so every early return leaves 0.
void FFTProcessor::ComputeCorrelation() {
  correlation_ = 0.0f;
  if (writePosition_ <= kCorrelationLength) return;
  const float* left = rings_[kRingLeft].data() + writePosition_ - kCorrelationLength;
  const float* right = rings_[kRingRight].data() + writePosition_ - kCorrelationLength;
  float meanProduct = 0.0f;
  SignalKernels::VecMul(left, right, correlationScratch_.data(), kCorrelationLength);
  SignalKernels::VecMean(correlationScratch_.data(), kCorrelationLength, &meanProduct, 0);
  float meanLeft = 0.0f, deviationLeft = 0.0f, meanRight = 0.0f, deviationRight = 0.0f;
  SignalKernels::VecMeanStdDev(left, kCorrelationLength, &meanLeft, &deviationLeft, 0);
  SignalKernels::VecMeanStdDev(right, kCorrelationLength, &meanRight, &deviationRight, 0);
  // A silent input has no correlation with anything: the meters get 0, not
  // the quotient of a division by zero.
  if (deviationLeft == 0.0f || deviationRight == 0.0f) return;
  const float correlation = (meanProduct - meanRight * meanLeft) / (deviationRight * deviationLeft);
  // Samples that are infinite or not a number would spoil the quotient; the 0 set above then
  // stands.
  if (std::isfinite(correlation)) correlation_ = correlation;
}

void FFTProcessor::CopySpectrum(float* destination, std::int32_t channelBits) const {
  std::int32_t source = -1;
  // The bits are compared as one whole value, so a combination such as kLeft | kRight matches no
  // case.
  switch (channelBits) {
    case kLeft:
      source = kSpectrumLeft;
      break;
    case kRight:
      source = kSpectrumRight;
      break;
    case kMaximum:
    case kLeftAndRight:
      source = kSpectrumMaximum;
      break;
    case kDifference:
      source = kSpectrumDifference;
      break;
    default:
      return;
  }
  SignalKernels::VecCopy(spectra_[source].data(), destination, kBins);
}

std::int32_t FFTProcessor::ReduceToDisplayPoints(float* destination, std::int32_t points, std::int32_t channelBits,
                                                 float* maximum, const std::int32_t* binToPoint, float gainDb) const {
  *maximum = kFloorDb;
  const float* source = nullptr;
  switch (channelBits) {
    case kLeft:
      source = spectra_[kSpectrumLeftPeak].data();
      break;
    case kRight:
      source = spectra_[kSpectrumRightPeak].data();
      break;
    case kMaximum:
      source = spectra_[kSpectrumMaximumPeak].data();
      break;
    case kDifference:
      source = spectra_[kSpectrumDifference].data();
      break;
    default:
      return SignalKernels::kStatusOk;  // nothing to reduce
  }
  if (points <= 0) return SignalKernels::kStatusBadSize;
  if (channelBits == kDifference) {
    // Of a group, the value of largest magnitude wins with its sign.
    SignalKernels::VecFill(0.0f, destination, points);
    for (std::int32_t bin = 0; bin < kBins; ++bin) {
      const std::int32_t point = binToPoint[bin];
      if (point < 0 || point >= points) continue;
      // Squares compare magnitudes without losing the sign: of -6 and 4 dB, 36 beats 16 and -6
      // stays. On a tie the earlier bin stays.
      if (source[bin] * source[bin] > destination[point] * destination[point]) destination[point] = source[bin];
    }
  } else {
    SignalKernels::VecFill(kFloorDb, destination, points);
    for (std::int32_t bin = 0; bin < kBins; ++bin) {
      const std::int32_t point = binToPoint[bin];
      // Bins mapped outside the display are skipped, so the map may hold such entries for bins
      // that are not drawn.
      if (point < 0 || point >= points) continue;
      destination[point] = std::max(destination[point], source[bin]);
    }
  }
  // The gain is added before the maximum is taken, so the reported maximum includes it. Points no
  // bin maps to receive it too, on top of their fill value.
  SignalKernels::VecAddConstInPlace(gainDb, destination, points);
  return SignalKernels::VecMax(destination, points, maximum);
}

// Needs a window transformed with bits that cover both inputs, then ComputeSpectra for the levels.
// The levels are the maximum spectrum, not the magnitude of the quotient.
void FFTProcessor::ComputeTransferFunction(float* levels, float* phases) {
  SignalKernels::VecCopy(spectra_[kSpectrumMaximum].data(), levels, kBins);
  float* inverse = transferScratch_[0].data();
  float* real = transferScratch_[1].data();
  float* imaginary = transferScratch_[2].data();
  for (std::int32_t bin = 0; bin < kBins; ++bin) {
    const float leftRe = leftComplex_[2 * bin], leftIm = leftComplex_[2 * bin + 1];
    const float rightRe = rightComplex_[2 * bin], rightIm = rightComplex_[2 * bin + 1];
    inverse[bin] = 1.0f / (rightRe * rightRe + rightIm * rightIm);
    // This is left times the conjugate of right over the power of right: left = i and right = 1
    // give 0 + 1i, a phase of pi/2.
    real[bin] = (leftRe * rightRe + leftIm * rightIm) * inverse[bin];
    imaginary[bin] = (leftIm * rightRe - leftRe * rightIm) * inverse[bin];
  }
  SignalKernels::VecAtan2(imaginary, real, phases, kBins);
}
