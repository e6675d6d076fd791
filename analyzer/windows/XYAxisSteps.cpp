/*
 * Starts from the largest power of ten within the clipped range, divides it by the first divisor
 * whose labels fit, then lists that step's multiples inside the range.
 */
#include "analyzer/windows/XYAxisSteps.h"

#include <algorithm>
#include <cmath>

XYAxisSteps MakeXYAxisSteps(std::uint32_t maxLabels, float minimum, float maximum) {
  XYAxisSteps steps;
  const double lo = std::max(static_cast<double>(minimum), -1.0);
  const double hi = std::min(static_cast<double>(maximum), 1.0);
  const double range = hi - lo;
  // Infinite bounds are clipped above; a NaN one passes the clipping.
  if (!std::isfinite(lo) || !std::isfinite(hi) || !(range > 0)) {
    return steps;
  }
  steps.step = std::pow(10.0, std::floor(std::log10(range)));
  struct Divisor {
    double divisor;
    std::int32_t extraDecimals;
  };
  // Finest divisor first. Range 2 starts at step 1: with 10 labels, 10 * 2 = 20 does not fit but 4
  // * 2 = 8 does, giving 0.25 and nine values.
  for (const Divisor& candidate : {Divisor{10, 1}, Divisor{4, 2}, Divisor{2, 1}, Divisor{1, 1}}) {
    if (maxLabels > candidate.divisor * range / steps.step) {
      steps.step /= candidate.divisor;
      steps.extraDecimals = candidate.extraDecimals;
      break;
    }
  }
  const double first = std::ceil(lo / steps.step) * steps.step;
  const double count = std::nearbyint((std::floor(hi / steps.step) * steps.step - first) / steps.step);
  for (double k = 0; k <= count; ++k) {
    steps.values.push_back(first + k * steps.step);
  }
  return steps;
}
