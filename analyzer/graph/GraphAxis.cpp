/*
 * Maps values to unit positions as position × scale + offset. The setters refresh both factors, so
 * assigning min, max or log directly leaves them stale.
 */
#include "analyzer/graph/GraphAxis.h"

#include <cmath>

namespace {

// 100 gives 2, -100 gives -2 and 0.5 gives 0.
double Decades(float value) {
  const double magnitude = std::fabs(static_cast<double>(value));
  const double decades = std::log10(magnitude > 1.0 ? magnitude : 1.0);
  return value < 0 ? -decades : decades;
}

}  // namespace

void GraphAxis::SetMinimum(float minimum) {
  min = minimum;
  Recompute();
}

void GraphAxis::SetMaximum(float maximum) {
  max = maximum;
  Recompute();
}

void GraphAxis::SetLog(bool logarithmic) {
  log = logarithmic;
  Recompute();
}

void GraphAxis::Recompute() {
  if (log) {
    // For 1 to 1000 the scale is 1/3 and the offset 0, so 10 sits at 1/3.
    scale = 1.0 / (Decades(max) - Decades(min));
    offset = -Decades(min) * scale;
    return;
  }
  scale = static_cast<double>(1.0f / (max - min));
  offset = -static_cast<double>(min) * scale;
}

float GraphAxis::Normalize(float value) const {
  const double position = log ? Decades(value) : static_cast<double>(value);
  return static_cast<float>(position * scale + offset);
}

float GraphAxis::Denormalize(float unit) const {
  const double position = (unit - offset) / scale;
  return static_cast<float>(log ? std::pow(10.0, position) : position);
}
