#pragma once
// One channel's spectrum of one analysis window: the samples under a Kaiser
// window of unit energy, a real FFT, the complex bins and their power. Any
// power-of-two size; the engine uses 16384 points. Everything is allocated at
// construction, so a transform allocates nothing.

#include <cstdint>
#include <memory>

#include "analyzer/dsp/KernelDispatch.h"

class SpectrumWindowTransform {
 public:
  // `points` is a power of two from 16 on; beta = |alpha| (points - 1) / 2.
  SpectrumWindowTransform(std::int32_t points, float kaiserAlpha);
  ~SpectrumWindowTransform();
  SpectrumWindowTransform(const SpectrumWindowTransform&) = delete;
  SpectrumWindowTransform& operator=(const SpectrumWindowTransform&) = delete;

  std::int32_t Points() const { return points_; }
  std::int32_t Bins() const { return points_ / 2; }
  const float* Window() const { return window_.get(); }

  // samples: Points() floats. power: Points() floats; it receives the packed
  // transform and then the power of the first Bins() bins. complex: 2 Points()
  // floats, every complex bin (the upper half mirrors the lower). maximumPower:
  // Bins() floats raised to this power where lower, or null.
  void Transform(const float* samples, float* power, float* complex, float* maximumPower);

 private:
  struct AlignedFree {
    void operator()(void* block) const;
  };
  using Floats = std::unique_ptr<float[], AlignedFree>;

  std::int32_t points_;
  Floats window_;
  Floats frame_;
  std::unique_ptr<std::uint8_t[], AlignedFree> work_;
  SignalKernels::RealFftSpec* spec_ = nullptr;
};

// dB of a power spectrum as the engine shows it: 10 log10(power) - 34.
void PowerToDecibels(const float* power, float* decibels, std::int32_t bins);

// A peak-hold spectrum falls by `decay` dB and is then raised to the spectrum
// wherever the spectrum is higher.
void DecayAndHoldPeaks(float* peaks, const float* spectrum, float decay, std::int32_t bins);
