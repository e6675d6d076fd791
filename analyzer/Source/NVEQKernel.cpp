/*
 * ComputeMagnitudeResponse turns each enabled band into sections through DesignBandSection and
 * multiplies their squared magnitudes into one numerator and one denominator per frequency, taking
 * the logarithm once at the end. Pass bands and shelves are designed as direct-form coefficients,
 * bells as an all-pass lattice that is then expanded into the same form. Band frequencies are in
 * radians per sample, whereas the list of frequencies to evaluate is in Hz. The design works in
 * single precision and the evaluation in double.
 */
#include "analyzer/Source/NVEQKernel.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

namespace {

// 2 pi as a float, widened.
constexpr double kTwoPi = 6.2831854820251465;
// Lets a band exactly at the maximum design frequency be designed.
constexpr double kDesignMargin = 1.0000100135803223;
// log2(10) / 20: dB to the exponent of a base-2 linear gain.
constexpr float kDecibelsToLog2 = 0.16609640419483185f;
// Half of this angle stays below pi/2, so the tangent in DesignBellLattice stays positive and
// finite, at about 64 at most.
constexpr float kMaxBandwidthAngle = 3.1101768016815186f;  // 0.99 pi
constexpr float kMaxBellQ = 16.0f;
constexpr float kMinBellQ = 0.4f;
// Used for every second-order pass section, so an order 4 band is two equal sections and lies
// about 6 dB down at its corner.
constexpr float kButterworthDamping = 0.70710677f;
constexpr float kLevelOfZero = -144.0f;
// Below this rate there is no band between 20 Hz and Nyquist.
constexpr float kLowestDesignRate = 40.0f;

bool IsPassType(int type) { return type == NVEQKernel::kLowPass || type == NVEQKernel::kHighPass; }

struct Coefficients {
  double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
};

// The polynomial is taken in z rather than 1/z. With real coefficients and z on the unit circle
// the two values are conjugates, so the magnitude is the same.
double SquaredMagnitude(double c0, double c1, double c2, std::complex<double> z) {
  return std::norm((c2 * z + c1) * z + c0);
}

// 20 dB gives 2^3.32 = 10, and 0 dB gives exactly 1, which the shelf and bell designs test for.
float LinearGain(float decibels) { return std::exp2(decibels * kDecibelsToLog2); }

}  // namespace

NVEQKernel::NVEQKernel(float sampleRate) : sampleRate_(sampleRate) {
  // Written as a negation so that a NaN rate is refused too. Past this test the argument of the
  // logarithm is positive.
  if (!(sampleRate > kLowestDesignRate)) return;
  // The largest frequency of one significant digit below Nyquist less 20 Hz.
  const double exponent = std::log10(static_cast<double>(sampleRate) * 0.5 - 20.0);
  // At 48000 Hz the argument is 23980, so the decade is 4, the digit 2 and the limit 20000 Hz.
  const int decade = static_cast<int>(std::floor(exponent));
  const int digit = static_cast<int>(std::floor(std::pow(10.0, exponent - decade)));
  maximumDesignFrequency_ = static_cast<float>(std::pow(10.0, decade) * digit);
  hasDesignRange_ = true;
}

void NVEQKernel::ComputeMagnitudeResponse(DataForUIBase& data, const float* frequencies, float* levels,
                                          std::uint32_t count, std::uint32_t bandMask) const {
  if (!hasDesignRange_) {
    std::fill_n(levels, count, 0.0f);
    return;
  }
  std::vector<double> numerator(static_cast<std::size_t>(count), 1.0);
  std::vector<double> denominator(static_cast<std::size_t>(count), 1.0);
  const double scale = kTwoPi / sampleRate_;
  const auto designLimit = static_cast<float>(maximumDesignFrequency_ * scale * kDesignMargin);

  for (int band = 0; band < kBandCount; ++band) {
    if ((bandMask & (1u << band)) == 0 || !data.IsEnabled(band)) continue;
    const int order = data.GetOrder(band);
    const int type = data.GetType(band);
    // Order 3 gives two sections, the second of first order; order 4 gives two of second order;
    // order 0 gives none, so the band is flat.
    const int sections = IsPassType(type) ? (order + 1) / 2 : 1;
    for (int section = 0; section < sections; ++section) {
      const bool oddTail = section == sections - 1 && order % 2 != 0;
      Coefficients c;
      // A band above the limit keeps the default coefficients, whose response is 1, and so adds
      // nothing to the curve.
      if (data.GetFrequency(band) <= designLimit) {
        DesignBandSection(data, band, oddTail ? kFirstOrder : kSecondOrder, &c.b0, &c.b1, &c.b2, &c.a1, &c.a2);
      }
      for (std::uint32_t k = 0; k < count; ++k) {
        const double w = frequencies[k] * scale;
        const std::complex<double> z(std::cos(w), std::sin(w));
        numerator[k] *= SquaredMagnitude(c.b0, c.b1, c.b2, z);
        denominator[k] *= SquaredMagnitude(1.0, c.a1, c.a2, z);
      }
    }
  }
  for (std::uint32_t k = 0; k < count; ++k) {
    // The products hold squared magnitudes, hence 10 and not 20 before the logarithm. An exact
    // zero would otherwise give minus infinity.
    levels[k] =
        numerator[k] == 0.0 ? kLevelOfZero : static_cast<float>(10.0 * std::log10(numerator[k] / denominator[k]));
  }
}

void DesignBandDirectForm(NVEQKernel::DataForUIBase& data, int band, int sectionKind,
                          DirectForm2TransposeSOS<float>& section) {
  const int type = data.GetType(band);
  const float angle = data.GetFrequency(band);
  if (IsPassType(type)) {
    DesignPassSection(section, type == NVEQKernel::kLowPass, angle, sectionKind);
    return;
  }
  // The width parameter 0.01..3 is the slope -0.25..0.5.
  const float slope = ((data.GetBandwidth(band) - 0.01f) * 0.75f / 2.99f) - 0.25f;
  DesignShelfSection(section, type == NVEQKernel::kLowShelf, angle, LinearGain(data.GetGain(band)), slope);
}

void DesignBandLattice(NVEQKernel::DataForUIBase& data, int band, AllPassLatticeSOS<float>& section) {
  const int type = data.GetType(band);
  const float angle = data.GetFrequency(band);
  const float gain = LinearGain(data.GetGain(band));
  // The Q of a band whose centre is the arithmetic mean of its edges.
  const float octaves = 3.01f - data.GetBandwidth(band);
  // A width parameter of 2.01 means one octave: the ratio is 2 and q is 3 / 2 = 1.5.
  const auto ratio = static_cast<float>(std::pow(2.0, octaves));
  float q = (ratio + 1.0f) / ((ratio - 1.0f) * 2.0f);
  // The negated tests also catch what division can produce: zero octaves give an infinite q, which
  // becomes 16, and so does NaN. A parameter above 3.01 makes the ratio less than 1 and q
  // negative, which becomes 0.4.
  if (!(q < kMaxBellQ)) {
    q = kMaxBellQ;
  } else if (!(q > kMinBellQ)) {
    q = kMinBellQ;
  }
  float bandwidthAngle = angle / BellEffectiveQ(type, angle, gain, q);
  bandwidthAngle -= std::max(bandwidthAngle - kMaxBandwidthAngle, 0.0f);
  DesignBellLattice(section, angle, gain, bandwidthAngle);
}

void DesignBandSection(NVEQKernel::DataForUIBase& data, int band, int sectionKind, double* b0, double* b1, double* b2,
                       double* a1, double* a2) {
  const int type = data.GetType(band);
  // Only pass bands use sectionKind; shelves and bells come out the same for either value.
  if (IsPassType(type) || type == NVEQKernel::kLowShelf || type == NVEQKernel::kHighShelf) {
    DirectForm2TransposeSOS<float> section;
    DesignBandDirectForm(data, band, sectionKind, section);
    *b0 = section.b0;
    *b1 = section.b1;
    *b2 = section.b2;
    *a1 = section.a1;
    *a2 = section.a2;
    return;
  }
  AllPassLatticeSOS<float> lattice;
  DesignBandLattice(data, band, lattice);
  // c0 + c1 A(z) in direct form (c0 + c1 = 1).
  const double k1 = lattice.k1, k2 = lattice.k2, c0 = lattice.c0, c1 = lattice.c1;
  *b0 = c0 + c1 * k2;
  *b1 = k1 * (1.0 + k2);
  *b2 = c0 * k2 + c1;
  *a1 = k1 * (1.0 + k2);
  *a2 = k2;
}

// A section kind other than the two named leaves the section as it was. The low pass has its zeros
// at Nyquist and unity gain at DC; the high pass has them the other way round.
void DesignPassSection(DirectForm2TransposeSOS<float>& section, bool lowPass, float angle, int sectionKind) {
  if (sectionKind == NVEQKernel::kFirstOrder) {
    const auto t = static_cast<float>(std::tan(angle * 0.5));
    const float c = 1.0f / (t + 1.0f);
    section.b0 = lowPass ? c * t : c;
    section.b1 = lowPass ? c * t : -c;
    section.b2 = 0.0f;
    section.a1 = (t - 1.0f) * c;
    section.a2 = 0.0f;
  } else if (sectionKind == NVEQKernel::kSecondOrder) {
    const auto cw = static_cast<float>(std::cos(angle));
    const float alpha = static_cast<float>(std::sin(angle)) * kButterworthDamping;
    const float e = 1.0f / (alpha + 1.0f);
    const float h = cw * 0.5f;
    section.b0 = lowPass ? (0.5f - h) * e : (h + 0.5f) * e;
    section.b2 = section.b0;
    section.b1 = lowPass ? section.b0 * 2.0f : section.b0 * -2.0f;
    section.a1 = cw * -2.0f * e;
    section.a2 = (1.0f - alpha) * e;
  }
}

void DesignShelfSection(DirectForm2TransposeSOS<float>& section, bool lowShelf, float angle, float gain, float slope) {
  if (gain == 1.0f) {
    section = DirectForm2TransposeSOS<float>();
    return;
  }
  const auto k = static_cast<float>(std::tan(angle * 0.5f));
  const double k2 = static_cast<double>(k) * k;
  // A boost puts the gain in the numerator and a cut puts its inverse in the denominator. Gains of
  // 2 and 0.5 with the same slope therefore swap the two polynomials, and the curves mirror each
  // other in dB.
  const bool boost = gain >= 1.0f;
  const double base = boost ? gain : 1.0;
  const double d = boost ? 1.0 : 1.0 / gain;
  const auto p = static_cast<float>(std::pow(gain, slope));
  double x = boost ? p : 1.0;
  double y = boost ? 1.0 : 1.0 / p;
  // For a negative slope both damping terms use the smaller divisor: gain 2 at slope -0.25 gives
  // 0.84 for x and y.
  if (slope < 0.0f) x = y = std::min(x, y);
  const double h = std::sqrt(2.0 * base) * k / x;
  double b0, b1, b2, a1, a2;
  if (lowShelf) {
    const double g = std::sqrt(2.0 * d) * k / y;
    const double r = 1.0 + g + d * k2;
    b0 = (1.0 + h + base * k2) / r;
    b1 = 2.0 * (base * k2 - 1.0) / r;
    b2 = (1.0 - h + base * k2) / r;
    a1 = 2.0 * (d * k2 - 1.0) / r;
    a2 = (1.0 - g + d * k2) / r;
  } else {
    const double m = std::sqrt(2.0 * d) * k / y;
    const double n = d + m + k2;
    const double g = std::sqrt(2.0 / d) * k / y;
    const double q = 1.0 + g + k2 / d;
    b0 = (base + h + k2) / n;
    b1 = 2.0 * (k2 - base) / n;
    b2 = (base - h + k2) / n;
    a1 = 2.0 * (k2 / d - 1.0) / q;
    a2 = (1.0 - g + k2 / d) / q;
  }
  section.b0 = static_cast<float>(b0);
  section.b1 = static_cast<float>(b1);
  section.b2 = static_cast<float>(b2);
  section.a1 = static_cast<float>(a1);
  section.a2 = static_cast<float>(a2);
}

void DesignBellLattice(AllPassLatticeSOS<float>& section, float angle, float gain, float bandwidthAngle) {
  if (gain == 1.0f) {
    section = AllPassLatticeSOS<float>();
    return;
  }
  // Dividing by the root of the gain puts the band edges at half the gain in dB. At the centre the
  // all-pass is -1 and the response is c0 - c1 = gain; at DC and Nyquist it is c0 + c1 = 1.
  const auto d = static_cast<float>(std::sqrt(1.0f / gain));
  const float t = d * std::tan(bandwidthAngle * 0.5f);
  section.k1 = -static_cast<float>(std::cos(angle));
  section.k2 = (1.0f - t) / (1.0f + t);
  section.c0 = (gain + 1.0f) * 0.5f;
  section.c1 = (1.0f - gain) * 0.5f;
}

float BellEffectiveQ(int type, float angle, float gain, float q) {
  // Cuts and boosts of one size get one correction; boosts are limited to 20 dB.
  double g = std::min(gain, 10.0f);
  // Gains of 0.5 and 2 both give 2 here, so a cut mirrors the boost of the same size up to 20 dB.
  if (g < 1.0) g = 1.0 / g;
  double polynomial;
  switch (type) {
    case 5:
      // This factor falls as the gain grows, from about 2.53 at g = 1 to 0.95 at g = 10, while
      // those of type 6 and the default rise.
      polynomial = ((0.06790076029862 - 0.00272966913573 * g) * g - 0.62008713765889) * g + 3.08925034592303;
      break;
    case 6:
      polynomial = 0.24102762131562 * g + 0.94395883259471;
      break;
    case 7:
      polynomial = 0.99403502283283;
      break;
    default:
      polynomial = 0.09527816404023 * g + 0.0531971871909;
      break;
  }
  // The term in the angle is zero up to about 0.225 radians and then raises the effective Q,
  // narrowing bells at high frequencies.
  return static_cast<float>(std::max(0.0, 0.333 * angle - 0.075)) + static_cast<float>(polynomial * q);
}
