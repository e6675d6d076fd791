// Peaks fall by 128 dB a second between updates, never below the spectrum.

#include <gtest/gtest.h>

#include "analyzer/Source/tests/EngineSignals.h"
#include "analyzer/Source/tests/ModelTesting.h"

namespace {

TEST(EnginePeakHold, HalfASecondLowersThePeaksBy64DecibelsButNotBelowTheSpectrum) {
  model_testing::OnTestClock clock;
  auto engine = std::make_unique<FFTProcessor>();
  const auto noise = engine_testing::Noise(FFTProcessor::kWindowLength, 0.5, 8);
  engine_testing::Feed(*engine, noise, noise, FFTProcessor::kLeft | FFTProcessor::kMaximum);
  engine->ComputeSpectra();
  engine->ResetPeaks();
  engine->DecayPeaks();  // the first call holds the spectrum
  float* spectrum = engine->SpectrumData(FFTProcessor::kSpectrumLeft);
  const float* peaks = engine->SpectrumData(FFTProcessor::kSpectrumLeftPeak);
  ASSERT_EQ(peaks[100], spectrum[100]);
  const float held = peaks[100];
  spectrum[100] = -400.0f;
  spectrum[200] = peaks[200] - 10.0f;
  const float lowered = spectrum[200];
  clock.AdvanceMilliseconds(500);
  engine->DecayPeaks();
  EXPECT_FLOAT_EQ(peaks[100], held - 64.0f);
  EXPECT_EQ(peaks[200], lowered);
  // The maximum's peaks follow the maximum spectrum; the right's were not asked for.
  EXPECT_EQ(engine->SpectrumData(FFTProcessor::kSpectrumRightPeak)[100], FFTProcessor::kFloorDb);
}

}  // namespace
