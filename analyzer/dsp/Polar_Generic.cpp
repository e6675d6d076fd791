// Polar to Cartesian of the generic level: pairs of elements in double precision with the
// library's own sine polynomial; a lone last element through the C library.

#include <cmath>

#include "analyzer/dsp/ArgumentChecks.h"
#include "analyzer/dsp/FloatingPointEnvironment.h"
#include "analyzer/dsp/KernelDispatch.h"

namespace SignalKernels {

namespace {

constexpr double kInvPi = 0.3183098861837907;
constexpr double kPi = 3.141592653589793;
constexpr double kHalfPi = 1.5707963267948966;
constexpr double kS1 = -0.16666665094466732;
constexpr double kS2 = 0.008333215738643764;
constexpr double kS3 = -0.00019820663968799938;
constexpr double kS4 = 2.630033909762885e-06;

// Within 2.3e-8 of the sine for |x| <= pi/2.
double SinePolynomial(double x) {
  const double x2 = x * x;
  return x + x2 * x * (kS1 + x2 * (kS2 + x2 * (kS3 + x2 * kS4)));
}

struct Cartesian {
  float re;
  float im;
};

Cartesian Convert(float magnitude, float phase) {
  const double p = phase;
  // Whole half turns, truncated whatever the rounding mode; out of range gives INT32_MIN.
  const std::int32_t k = TruncToInt32(p * kInvPi);
  const double e = p - k * kPi;
  const double f = std::signbit(phase) ? -1.0 : 1.0;
  double o = e, m = 1.0;
  if (!(std::fabs(e) <= kHalfPi)) {
    o = f * kPi - e;
    m = -1.0;
  }
  float s = static_cast<float>(SinePolynomial(o));
  float c = static_cast<float>(SinePolynomial(std::fabs(f * kHalfPi - o)));
  if (k & 1) {
    s = -s;
    c = -c;
  }
  return {static_cast<float>(double(magnitude) * c * m), static_cast<float>(double(magnitude) * s)};
}

}  // namespace

KernelStatus PolarToCartesian_Generic(const float* magnitude, const float* phase, float* re,
                                      float* im, std::int32_t length) {
  if (const KernelStatus s = CheckPointersThenLength({magnitude, phase, re, im}, length); s != 0) {
    return s;
  }
  std::int32_t i = 0;
  for (; i + 2 <= length; i += 2) {
    // Both phases are read before anything is written: re may be the phase array.
    const Cartesian first = Convert(magnitude[i], phase[i]);
    const Cartesian second = Convert(magnitude[i + 1], phase[i + 1]);
    im[i] = first.im;
    re[i] = first.re;
    im[i + 1] = second.im;
    re[i + 1] = second.re;
  }
  if (i < length) {
    im[i] = static_cast<float>(double(magnitude[i]) * std::sin(double(phase[i])));
    re[i] = static_cast<float>(double(magnitude[i]) * std::cos(double(phase[i])));
  }
  return kStatusOk;
}

}  // namespace SignalKernels
