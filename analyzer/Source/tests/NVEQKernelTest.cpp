// The EQ response kernel against its own designed sections evaluated in long
// double, and against the spectra of the sections' impulse responses.

#include <fftw3.h>
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "analyzer/Source/NVEQKernel.h"

namespace {

// Checks the magnitude response of NVEQKernel along two independent paths: the designed section
// coefficients multiplied out in long double, and the Fourier transform of what the sections make
// of an impulse. Bands plays the equaliser's settings, and EveryBandKind supplies the set of bands
// both comparisons run through. Further tests cover the sum over bands, settings that must give a
// flat line, the design limit per rate, the clamping of Q and the stability checks. The rate given
// to Bands has to match the kernel's, since Bands turns hertz into angles itself.
constexpr float kRate = 48000.0f;

struct Band {
  int type = 8;
  float hertz = 1000.0f;
  float gain = 0.0f;
  float width = 1.0f;
  int order = 2;
  // Off by default, so a test that fills one slot gets no contribution from the others.
  bool enabled = false;
};

class Bands final : public NVEQKernel::DataForUIBase {
 public:
  explicit Bands(float rate = kRate) : rate_(rate) {}
  Band band[NVEQKernel::kBandCount];

  int GetBandCount() override { return NVEQKernel::kBandCount; }
  // Gives the angle per sample: 1000 Hz at 48000 is 2 pi / 48, about 0.131.
  float GetFrequency(int b) override { return band[b].hertz * 2.0f * float(M_PI) / rate_; }
  float GetGain(int b) override { return band[b].gain; }
  float GetBandwidth(int b) override { return band[b].width; }
  int GetOrder(int b) override { return band[b].order; }
  int GetType(int b) override { return band[b].type; }
  bool IsEnabled(int b) override { return band[b].enabled; }

 private:
  float rate_;
};

std::vector<float> LogFrequencies(std::size_t count, float rate = kRate) {
  std::vector<float> hertz(count);
  // Even steps on a log scale from 10 Hz to 0.49 of the rate, 23520 Hz at 48000, which stays below
  // half the rate. It takes a count of at least 2, as a count of 1 divides 0 by 0.
  for (std::size_t i = 0; i < count; ++i) hertz[i] = 10.0f * std::pow(rate * 0.49f / 10.0f, float(i) / (count - 1));
  return hertz;
}

int SectionCount(const Band& band) {
  // Two orders share a section and an odd one left over takes its own: order 3 gives (3 + 1) / 2 =
  // 2, order 0 gives 0. The lower bound matters from order -3 down, where the division turns
  // negative.
  if (band.type == NVEQKernel::kLowPass || band.type == NVEQKernel::kHighPass) return std::max((band.order + 1) / 2, 0);
  return 1;
}

// The band's designed sections multiplied out in long double.
long double ReferenceLevel(Bands& bands, int b, double hertz, double rate) {
  using Complex = std::complex<long double>;
  // The point on the unit circle that stands for a delay of one sample at this frequency.
  const Complex zInverse = std::polar(1.0L, -2.0L * 3.14159265358979323846L * hertz / rate);
  Complex response = 1.0L;
  const int sections = SectionCount(bands.band[b]);
  for (int s = 0; s < sections; ++s) {
    // Only the last section of an odd order is first order. Order 5 runs as kinds 2, 2, 1.
    const int kind = (s == sections - 1 && bands.band[b].order % 2 != 0) ? 1 : 2;
    double b0, b1, b2, a1, a2;
    DesignBandSection(bands, b, kind, &b0, &b1, &b2, &a1, &a2);
    response *= (Complex(b0) + Complex(b1) * zInverse + Complex(b2) * zInverse * zInverse) /
                (1.0L + Complex(a1) * zInverse + Complex(a2) * zInverse * zInverse);
  }
  return 20.0L * std::log10(std::abs(response));
}

std::vector<Band> EveryBandKind() {
  std::vector<Band> bands;
  // Orders 1 to 6 give one to three sections, with and without a first order one at the end.
  for (int order = 1; order <= 6; ++order) {
    bands.push_back({NVEQKernel::kLowPass, 2000.0f, 0.0f, 1.0f, order, true});
    bands.push_back({NVEQKernel::kHighPass, 300.0f, 0.0f, 1.0f, order, true});
  }
  for (const float width : {0.01f, 1.0f, 3.0f}) {
    for (const float gain : {-18.0f, 6.0f}) {
      bands.push_back({NVEQKernel::kLowShelf, 250.0f, gain, width, 2, true});
      bands.push_back({NVEQKernel::kHighShelf, 5000.0f, gain, width, 2, true});
    }
  }
  for (const int type : {5, 6, 7, 8, 9}) {
    // Cuts down to -20 dB: beyond, type 5's correction turns negative and its
    // section unstable (the response on the unit circle is still defined).
    for (const float gain : {-20.0f, 9.0f}) bands.push_back({type, 1500.0f, gain, 2.0f, 2, true});
  }
  bands.push_back({8, 12000.0f, 12.0f, 0.01f, 2, true});  // wide and high: the bandwidth angle limit
  return bands;
}

std::string Describe(const Band& band) {
  return "type " + std::to_string(band.type) + " order " + std::to_string(band.order) + " gain " +
         std::to_string(band.gain) + " width " + std::to_string(band.width);
}

TEST(NVEQKernel, EveryBandTypeAndOrderIsItsDesignedSectionsInLongDouble) {
  const NVEQKernel kernel(kRate);
  const auto frequencies = LogFrequencies(400);
  std::vector<float> levels(frequencies.size());
  for (const Band& band : EveryBandKind()) {
    Bands bands;
    bands.band[3] = band;
    kernel.ComputeMagnitudeResponse(bands, frequencies.data(), levels.data(), frequencies.size(), 1u << 3);
    for (std::size_t k = 0; k < frequencies.size(); ++k) {
      const long double expected = ReferenceLevel(bands, 3, frequencies[k], kRate);
      // So close to a zero of the response, tiny rounding errors turn into large differences in
      // dB.
      if (expected < -120.0L) continue;
      ASSERT_NEAR(levels[k], double(expected), 1e-3) << Describe(band) << " at " << frequencies[k] << " Hz";
    }
  }
}

// One section's impulse response through its own per-sample operation.
template <typename Section>
void Impulse(const Section& section, std::vector<double>& response) {
  float state[2] = {0.0f, 0.0f};
  for (std::size_t n = 0; n < response.size(); ++n) {
    // Output replaces input in place, so calling this for one section after another runs them in
    // series. The state starts at zero for each section.
    response[n] = section.ProcessSample(static_cast<float>(response[n]), state);
  }
}

TEST(NVEQKernel, TheResponseIsTheSpectrumOfTheSectionsImpulseResponse) {
  constexpr int kPoints = 1 << 16;
  const NVEQKernel kernel(kRate);
  std::vector<float> frequencies;
  // Picks exact bin frequencies, 48000 / 65536 or about 0.73 Hz apart, so kernel and spectrum are
  // compared at the same points without interpolation. The bin number is worked out again from the
  // index in the comparison loop; 8 and 97 have to agree in both places.
  for (int k = 8; k < kPoints / 2; k += 97) frequencies.push_back(float(k) * kRate / kPoints);
  std::vector<float> levels(frequencies.size());
  for (const Band& band : EveryBandKind()) {
    Bands bands;
    bands.band[0] = band;
    kernel.ComputeMagnitudeResponse(bands, frequencies.data(), levels.data(), frequencies.size(), 1u);
    std::vector<double> signal(kPoints, 0.0);
    // A single 1 followed by zeros: after the sections have run, the buffer holds the impulse
    // response of the whole band.
    signal[0] = 1.0;
    const int sections = SectionCount(band);
    for (int s = 0; s < sections; ++s) {
      // Types from 5 up run as one lattice section, the lower ones as a chain of direct form
      // sections. Stability is checked as well, because an unstable section would have no decaying
      // impulse response to transform.
      if (band.type >= 5) {
        AllPassLatticeSOS<float> lattice;
        DesignBandLattice(bands, 0, lattice);
        EXPECT_TRUE(lattice.IsStable()) << Describe(band);
        Impulse(lattice, signal);
      } else {
        DirectForm2TransposeSOS<float> direct;
        DesignBandDirectForm(bands, 0, (s == sections - 1 && band.order % 2 != 0) ? 1 : 2, direct);
        EXPECT_TRUE(direct.IsStable()) << Describe(band);
        Impulse(direct, signal);
      }
    }
    std::vector<fftw_complex> spectrum(kPoints / 2 + 1);
    // FFTW_ESTIMATE plans without touching the arrays. The measuring modes overwrite them, which
    // would wipe the signal already in place. A real transform of 65536 points yields 32769 bins,
    // the size given to spectrum.
    fftw_plan plan = fftw_plan_dft_r2c_1d(kPoints, signal.data(), spectrum.data(), FFTW_ESTIMATE);
    fftw_execute(plan);
    fftw_destroy_plan(plan);
    for (std::size_t i = 0; i < frequencies.size(); ++i) {
      const int k = 8 + 97 * int(i);
      // Ten times the log of the squared magnitude equals twenty times the log of the magnitude,
      // without a square root.
      const double level = 10.0 * std::log10(spectrum[k][0] * spectrum[k][0] + spectrum[k][1] * spectrum[k][1]);
      // Deep in a stop band the float state words' rounding shows.
      if (level < -50.0) continue;
      ASSERT_NEAR(levels[i], level, 0.01) << Describe(band) << " at bin " << k;
    }
  }
}

TEST(NVEQKernel, TheWholeEqualiserIsTheSumOfItsBands) {
  const NVEQKernel kernel(kRate);
  Bands bands;
  bands.band[0] = {NVEQKernel::kHighPass, 40.0f, 0.0f, 1.0f, 3, true};
  bands.band[1] = {NVEQKernel::kLowShelf, 200.0f, 4.0f, 1.5f, 2, true};
  bands.band[2] = {5, 700.0f, -6.0f, 2.5f, 2, true};
  bands.band[3] = {6, 2000.0f, 3.0f, 1.0f, 2, true};
  // Disabled on purpose: both the full mask and its own bit select it, and it must add 0 dB each
  // time.
  bands.band[4] = {7, 4000.0f, -2.0f, 2.0f, 2, false};
  bands.band[5] = {NVEQKernel::kHighShelf, 8000.0f, -3.0f, 0.5f, 2, true};
  bands.band[6] = {NVEQKernel::kLowPass, 16000.0f, 0.0f, 1.0f, 4, true};
  const auto frequencies = LogFrequencies(300);
  std::vector<float> whole(frequencies.size()), single(frequencies.size()), sum(frequencies.size(), 0.0f);
  kernel.ComputeMagnitudeResponse(bands, frequencies.data(), whole.data(), frequencies.size(), 0x7F);
  for (int b = 0; b < NVEQKernel::kBandCount; ++b) {
    kernel.ComputeMagnitudeResponse(bands, frequencies.data(), single.data(), frequencies.size(), 1u << b);
    // Responses in series multiply, so their levels in dB add.
    for (std::size_t k = 0; k < sum.size(); ++k) sum[k] += single[k];
  }
  for (std::size_t k = 0; k < sum.size(); ++k) ASSERT_NEAR(whole[k], sum[k], 1e-3) << frequencies[k];
}

TEST(NVEQKernel, FlatCases) {
  const NVEQKernel kernel(44100.0f);
  const auto frequencies = LogFrequencies(100, 44100.0f);
  // Starts at 5 so that output the kernel never wrote fails the flat check.
  std::vector<float> levels(frequencies.size(), 5.0f);
  // A failing ASSERT leaves only this lambda, so the cases after it still run.
  const auto expectFlat = [&](Bands& bands, std::uint32_t mask, const std::string& what) {
    kernel.ComputeMagnitudeResponse(bands, frequencies.data(), levels.data(), frequencies.size(), mask);
    for (float level : levels) ASSERT_NEAR(level, 0.0f, 1e-6) << what;
  };
  Bands none(44100.0f);
  expectFlat(none, 0x7F, "no band enabled");
  Bands zeroGain(44100.0f);
  zeroGain.band[0] = {NVEQKernel::kLowShelf, 300.0f, 0.0f, 2.0f, 2, true};
  zeroGain.band[1] = {8, 3000.0f, 0.0f, 0.5f, 2, true};
  expectFlat(zeroGain, 0x7F, "0 dB shelf and bell");
  Bands masked(44100.0f);
  masked.band[0] = {NVEQKernel::kLowPass, 300.0f, 0.0f, 1.0f, 4, true};
  expectFlat(masked, 0, "mask 0");
  Bands orderZero(44100.0f);
  orderZero.band[0] = {NVEQKernel::kLowPass, 300.0f, 0.0f, 1.0f, 0, true};
  orderZero.band[1] = {NVEQKernel::kHighPass, 300.0f, 0.0f, 1.0f, -2, true};
  expectFlat(orderZero, 0x7F, "order 0 or less");
  Bands aboveRange(44100.0f);
  aboveRange.band[0] = {NVEQKernel::kLowPass, 20001.0f, 0.0f, 1.0f, 2, true};
  expectFlat(aboveRange, 0x7F, "a pass band above the design range");
  Bands atLimit(44100.0f);
  atLimit.band[0] = {NVEQKernel::kLowPass, 20000.0f, 0.0f, 1.0f, 2, true};
  kernel.ComputeMagnitudeResponse(atLimit, frequencies.data(), levels.data(), frequencies.size(), 0x7F);
  // The last frequency is 0.49 x 44100 = 21609 Hz, above the cutoff of 20000, so the filter has to
  // show there. One hertz more, just above, and the band was skipped.
  EXPECT_LT(levels.back(), -3.0f) << "a pass band at the design limit is designed";
}

TEST(NVEQKernel, TheDesignLimitPerRate) {
  // Each limit in this table is half the rate rounded down to a multiple of 10000: 44100 gives
  // 22050 and then 20000.
  const std::pair<float, float> cases[] = {{32000, 10000}, {44100, 20000},  {48000, 20000}, {88200, 40000},
                                           {96000, 40000}, {176400, 80000}, {192000, 90000}};
  for (const auto& [rate, limit] : cases) EXPECT_EQ(NVEQKernel(rate).MaximumDesignFrequency(), limit) << rate;
}

// The ghost's sample rate is 0 until a driver opens: such a kernel answers a
// flat response, never a NaN.
TEST(NVEQKernel, ARateWithoutDesignRangeGivesAFlatResponse) {
  for (const float rate : {0.0f, -48000.0f, 40.0f, std::nanf("")}) {
    const NVEQKernel kernel(rate);
    // Bands keeps a usable rate, so its angles stay finite and only the kernel's own rate is put
    // to the test.
    Bands bands(48000.0f);
    bands.band[0] = {NVEQKernel::kLowPass, 300.0f, 0.0f, 1.0f, 4, true};
    bands.band[1] = {8, 1000.0f, 12.0f, 1.0f, 2, true};
    const std::vector<float> frequencies = {0.0f, 10.0f, 1000.0f};
    std::vector<float> levels(frequencies.size(), 5.0f);
    kernel.ComputeMagnitudeResponse(bands, frequencies.data(), levels.data(), frequencies.size(), 0x7F);
    for (float level : levels) EXPECT_EQ(level, 0.0f) << rate;
  }
  // 40 Hz still counts as having no design range, 41 Hz has one.
  EXPECT_GT(NVEQKernel(41.0f).MaximumDesignFrequency(), 0.0f);
}

TEST(NVEQKernel, BellQIsClampedBeforeTheCorrection) {
  Bands bands;
  // A width of w means 3.01 - w octaves. With r = 2 to the power of the octaves, Q is (r + 1) / (2
  // (r - 1)); 3 octaves give r = 8 and 9/14.
  bands.band[0] = {8, 1000.0f, 6.0f, 3.0f, 2, true};   // 0.01 octave: Q about 144
  bands.band[1] = {8, 1000.0f, 6.0f, 2.99f, 2, true};  // Q about 72
  bands.band[2] = {8, 1000.0f, 6.0f, 0.01f, 2, true};  // 3 octaves: Q = 9/14
  AllPassLatticeSOS<float> narrow, narrower, wide;
  DesignBandLattice(bands, 0, narrow);
  DesignBandLattice(bands, 1, narrower);
  DesignBandLattice(bands, 2, wide);
  // 144 and 72 both clamp to 16, so the two lattices must be identical. Clamping only after the
  // correction would not pin the input to 16.
  EXPECT_EQ(narrow, narrower);
  const float w = bands.GetFrequency(0);
  // The factor is log2(10) / 20, so this equals 10^(6/20), about 1.995.
  const float g = std::exp2(6.0f * 0.16609640419483185f);
  const auto expectLattice = [&](float q, const AllPassLatticeSOS<float>& actual) {
    AllPassLatticeSOS<float> expected;
    // Equality is exact, so the expected lattice has to come from the same float steps: the
    // already clamped Q is corrected first, then the angle is divided by it.
    DesignBellLattice(expected, w, g, w / BellEffectiveQ(8, w, g, q));
    EXPECT_EQ(actual, expected) << q;
  };
  expectLattice(16.0f, narrow);
  expectLattice(9.0f / 14.0f, wide);
}

TEST(NVEQKernel, SectionsStartAsTheIdentity) {
  DirectForm2TransposeSOS<float> direct;
  AllPassLatticeSOS<float> lattice;
  float state[2] = {0.0f, 0.0f};
  EXPECT_EQ(direct.ProcessSample(0.7f, state), 0.7f);
  // The state array is shared, so the direct form must leave nothing behind that would change the
  // lattice's output.
  EXPECT_EQ(lattice.ProcessSample(0.7f, state), 0.7f);
  EXPECT_EQ(direct.NumeratorOrder() + direct.DenominatorOrder() + direct.StateCount(), 6);
  DirectForm2TransposeSOS<float> unstable;
  // The product of the poles is 1.5, so at least one lies outside the unit circle.
  unstable.a2 = 1.5f;
  EXPECT_FALSE(unstable.IsStable());
  unstable.a2 = -0.5f;
  // Here a2 alone is within bounds, but |a1| = 2 exceeds 1 + a2 = 0.5 and one pole lies near 2.22.
  // A check on a2 only would miss it.
  unstable.a1 = -2.0f;
  EXPECT_FALSE(unstable.IsStable());
  // A lattice is stable only while its reflection coefficients stay below 1 in magnitude, and this
  // one is just past that.
  lattice.k2 = 1.01f;
  EXPECT_FALSE(lattice.IsStable());
}

}  // namespace
