// The engine's dB spectra against FFTW in double precision over the same
// Kaiser window, and the level of a sine by the window's sum.

#include <fftw3.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>
#include <string>

#include "analyzer/Source/tests/EngineSignals.h"

namespace {

using engine_testing::Feed;
using engine_testing::Noise;
using engine_testing::Sine;

constexpr std::int32_t kPoints = FFTProcessor::kWindowLength;
constexpr std::int32_t kBins = FFTProcessor::kBins;

// 10 log10 |X_k|^2 - 34 of the windowed samples, in double precision.
std::vector<double> ReferenceDecibels(const float* samples, const float* window) {
  std::vector<double> frame(kPoints);
  for (std::int32_t i = 0; i < kPoints; ++i) frame[i] = double(samples[i]) * double(window[i]);
  // A real transform of N samples has N/2 + 1 distinct bins; the loop below reads the first kBins
  // of them, so kBins must not exceed that count.
  std::vector<fftw_complex> spectrum(kPoints / 2 + 1);
  // FFTW_ESTIMATE leaves the arrays alone while planning. A measuring plan would overwrite the
  // frame, which is already filled here.
  fftw_plan plan = fftw_plan_dft_r2c_1d(kPoints, frame.data(), spectrum.data(), FFTW_ESTIMATE);
  fftw_execute(plan);
  fftw_destroy_plan(plan);
  std::vector<double> decibels(kBins);
  for (std::int32_t k = 0; k < kBins; ++k) {
    const double power = spectrum[k][0] * spectrum[k][0] + spectrum[k][1] * spectrum[k][1];
    // Zero power gives minus infinity here, with no floor added.
    decibels[k] = 10.0 * std::log10(power) - 34.0;
  }
  return decibels;
}

struct SpectrumCase {
  std::string name;
  std::vector<float> signal;
};

TEST(EngineSpectra, MatchADoublePrecisionTransformOverTheSameWindow) {
  // The signals differ in how they spread over the bins: a sine centred on a bin, one halfway
  // between two, one close to bin 0 and noise that fills them all.
  const std::vector<SpectrumCase> cases = {
      {"sine on bin 1000", Sine(kPoints, 1000.0 / kPoints, 0.5)},
      {"sine between bins 2000 and 2001", Sine(kPoints, 2000.5 / kPoints, 0.9, 0.3)},
      {"sine near the bottom", Sine(kPoints, 3.25 / kPoints, 0.25)},
      {"noise", Noise(kPoints, 0.7, 11)},
  };
  for (const SpectrumCase& c : cases) {
    auto engine = std::make_unique<FFTProcessor>();
    const std::vector<float> silence(kPoints, 0.0f);
    // Exactly one window's worth of samples is fed, so one completed window is expected and the
    // reference can use the same samples from the start.
    ASSERT_EQ(Feed(*engine, c.signal, silence, FFTProcessor::kLeft), 1) << c.name;
    engine->ComputeSpectra();
    const std::vector<double> reference = ReferenceDecibels(c.signal.data(), engine->Window());
    const float* spectrum = engine->SpectrumData(FFTProcessor::kSpectrumLeft);
    int compared = 0;
    for (std::int32_t k = 0; k < kBins; ++k) {
      // Very low bins are left out, including any where the reference is minus infinity and a
      // difference would mean nothing.
      if (reference[k] <= -100.0) continue;
      ++compared;
      ASSERT_NEAR(spectrum[k], reference[k], 0.01) << c.name << ", bin " << k;
    }
    // Without this a signal whose bins were all skipped would pass unchecked.
    EXPECT_GT(compared, 8) << c.name;
  }
}

TEST(EngineSpectra, ASilentInputIsMinusInfinityInEveryBin) {
  auto engine = std::make_unique<FFTProcessor>();
  const std::vector<float> silence(kPoints, 0.0f);
  // Noise on the right channel shows that nothing of it leaks into the silent left one.
  ASSERT_EQ(Feed(*engine, silence, Noise(kPoints, 0.5, 3), FFTProcessor::kLeftAndRight), 1);
  engine->ComputeSpectra();
  const float* left = engine->SpectrumData(FFTProcessor::kSpectrumLeft);
  for (std::int32_t k = 0; k < kBins; ++k) ASSERT_EQ(left[k], -std::numeric_limits<float>::infinity()) << k;
}

// A full-scale sine at a bin's centre: power (A sum(w) / 2)^2, less 34 dB.
TEST(EngineSpectra, ASineOnABinHasTheLevelOfTheWindowSum) {
  auto engine = std::make_unique<FFTProcessor>();
  const double amplitude = 1.0;
  // The phase of a quarter turn makes this a cosine with 512 whole cycles in the window. Both
  // channels get it, so their maximum equals either one.
  const std::vector<float> sine = Sine(kPoints, 512.0 / kPoints, amplitude, M_PI / 2);
  ASSERT_EQ(Feed(*engine, sine, sine, FFTProcessor::kMaximum), 1);
  engine->ComputeSpectra();
  const double windowSum = std::accumulate(engine->Window(), engine->Window() + kPoints, 0.0);
  const double expected = 10.0 * std::log10(std::pow(amplitude * windowSum / 2.0, 2.0)) - 34.0;
  EXPECT_NEAR(engine->SpectrumData(FFTProcessor::kSpectrumMaximum)[512], expected, 0.01);
}

TEST(EngineSpectra, TheWindowHasUnitEnergy) {
  auto engine = std::make_unique<FFTProcessor>();
  double energy = 0.0;
  for (std::int32_t i = 0; i < kPoints; ++i) energy += double(engine->Window()[i]) * engine->Window()[i];
  // Energy is the sum of the squared window samples; the tolerance allows for their float
  // rounding.
  EXPECT_NEAR(energy, 1.0, 1e-5);
  // Symmetric, largest in the middle.
  EXPECT_EQ(engine->Window()[10], engine->Window()[kPoints - 11]);
  EXPECT_GT(engine->Window()[kPoints / 2], engine->Window()[100]);
}

// Components every 64 bins are far apart for the window's main lobe, so a
// delay shows as the exact phase -2 pi k d / N at each of them.
TEST(EngineTransferFunction, ThePhaseOfADelayedCopyIsTheAnalyticPhase) {
  constexpr int kDelay = 3;
  // Every component repeats after kPoints samples, so whichever window is analysed, the phase
  // between the channels is the same.
  const std::int32_t length = 3 * kPoints;
  std::vector<float> left(length), right(length);
  std::mt19937 generator(5);
  std::uniform_real_distribution<double> phase(0.0, 2 * M_PI);
  std::vector<std::pair<int, double>> components;
  // Random phases from a fixed seed keep the cosines from all peaking at the same sample.
  for (int k = 64; k < kBins; k += 64) components.emplace_back(k, phase(generator));
  for (std::int32_t n = 0; n < length; ++n) {
    double l = 0.0, r = 0.0;
    for (const auto& [k, p] : components) {
      // The left channel is the delayed one: left at n equals right at n - 3, which is why the
      // expected phase is negative.
      l += std::cos(2 * M_PI * k * (n - kDelay) / kPoints + p);
      r += std::cos(2 * M_PI * k * n / kPoints + p);
    }
    // Dividing by the number of components keeps the sum within -1 to 1.
    left[n] = static_cast<float>(l / components.size());
    right[n] = static_cast<float>(r / components.size());
  }
  auto engine = std::make_unique<FFTProcessor>();
  ASSERT_GE(Feed(*engine, left, right, FFTProcessor::kMaximum), 1);
  engine->ComputeSpectra();
  std::vector<float> levels(kBins), phases(kBins);
  engine->ComputeTransferFunction(levels.data(), phases.data());
  for (const auto& [k, p] : components) {
    const double expected = std::remainder(-2 * M_PI * k * kDelay / kPoints, 2 * M_PI);
    // The difference is wrapped again because phases either side of the half turn are neighbours:
    // 3.1415 and -3.1415 differ by 6.283, which wraps to about -0.0002.
    EXPECT_NEAR(std::remainder(phases[k] - expected, 2 * M_PI), 0.0, 2e-3) << "bin " << k;
    // The levels returned with the phases must be exactly the maximum spectrum, not a
    // recalculation that is merely close.
    EXPECT_EQ(levels[k], engine->SpectrumData(FFTProcessor::kSpectrumMaximum)[k]);
  }
}

}  // namespace
