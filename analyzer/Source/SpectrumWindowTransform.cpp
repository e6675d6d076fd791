/*
 * Windows one frame of samples, transforms it and gives its power, and turns power spectra into
 * decibels and held peaks. The constructor prepares the window, the FFT specification and the
 * buffers; Transform then works in the object's own frame_ and work_, so one object can serve only
 * one call at a time. PowerToDecibels and DecayAndHoldPeaks keep no state and work on the caller's
 * arrays.
 */
#include "analyzer/Source/SpectrumWindowTransform.h"

#include <bit>
#include <cmath>
#include <new>
#include <stdexcept>

#include "analyzer/dsp/RealFftSpec.h"

namespace {

constexpr std::int32_t kScaleInverseOnly = SignalKernels::kFftScaleInverse;
// 10 / ln 10 as a float.
constexpr float kDecibelsPerNeper = 4.342944622039795f;
constexpr float kDisplayOffsetDb = -34.0f;

float* AllocateFloats(std::int32_t count) {
  float* block = SignalKernels::AlignedAllocFloats(count);
  if (!block) throw std::bad_alloc();
  return block;
}

}  // namespace

void SpectrumWindowTransform::AlignedFree::operator()(void* block) const { SignalKernels::AlignedFree(block); }

SpectrumWindowTransform::SpectrumWindowTransform(std::int32_t points, float kaiserAlpha) : points_(points) {
  if (points < 16 || !std::has_single_bit(static_cast<std::uint32_t>(points))) {
    throw std::invalid_argument("the window transform takes a power of two from 16 points on");
  }
  // A power of two has one set bit, and its place is the order: 16384 gives 14.
  const int order = std::countr_zero(static_cast<std::uint32_t>(points));
  if (SignalKernels::RealFftCreate(&spec_, order, kScaleInverseOnly, 0) < 0 || !spec_) {
    throw std::bad_alloc();
  }
  window_.reset(AllocateFloats(points));
  frame_.reset(AllocateFloats(points));
  // The transform's own scratch, so that a window allocates nothing.
  if (spec_->workBytes > 0) {
    work_.reset(static_cast<std::uint8_t*>(SignalKernels::AlignedAlloc(spec_->workBytes)));
    if (!work_) throw std::bad_alloc();
  }

  SignalKernels::VecFill(1.0f, window_.get(), points);
  SignalKernels::KaiserWindowInPlace(window_.get(), points, kaiserAlpha);
  double energy = 0.0;
  for (std::int32_t i = 0; i < points; ++i) {
    const float square = window_[i] * window_[i];
    energy += square;
  }
  // Makes the squares of the window add up to 1: an energy of 4 gives a factor of 0.5.
  SignalKernels::VecScaleInPlace(static_cast<float>(1.0 / std::sqrt(energy)), window_.get(), points);
  SignalKernels::VecFill(0.0f, frame_.get(), points);
}

SpectrumWindowTransform::~SpectrumWindowTransform() { SignalKernels::RealFftFree(spec_); }

void SpectrumWindowTransform::Transform(const float* samples, float* power, float* complex, float* maximumPower) {
  SignalKernels::VecCopy(samples, frame_.get(), points_);
  SignalKernels::VecMulInPlace(window_.get(), frame_.get(), points_);
  SignalKernels::RealFftForward(frame_.get(), power, spec_, work_.get());
  // `power` holds the packed transform until this line has unpacked it; only then may
  // PowerSpectrum overwrite it.
  SignalKernels::PackedToComplex(power, complex, points_);
  SignalKernels::PowerSpectrum(complex, power, Bins());
  if (maximumPower) SignalKernels::VecMaxEveryInPlace(power, maximumPower, Bins());
}

void PowerToDecibels(const float* power, float* decibels, std::int32_t bins) {
  // A power of 100 has a natural logarithm of 4.605, which scales to 20 dB and ends at -14.
  SignalKernels::VecLn(power, decibels, bins);
  SignalKernels::VecScaleInPlace(kDecibelsPerNeper, decibels, bins);
  SignalKernels::VecAddConstInPlace(kDisplayOffsetDb, decibels, bins);
}

void DecayAndHoldPeaks(float* peaks, const float* spectrum, float decay, std::int32_t bins) {
  // `decay` is added, so a fall needs a negative number: -40 with -0.5 becomes -40.5, and a
  // spectrum at -38 then lifts it to -38.
  SignalKernels::VecAddConstInPlace(decay, peaks, bins);
  SignalKernels::VecMaxEveryInPlace(spectrum, peaks, bins);
}
