#pragma once
// The tick values of an XY scope axis: the visible range clipped to the
// signal's full scale (-1..1) and divided into a round step that fits the
// pixels the axis has.

#include <cstdint>
#include <vector>

struct XYAxisSteps {
  std::vector<double> values;
  double step = 0;
  // What the axis-number formatter adds to the step's own decimals.
  std::int32_t extraDecimals = 1;
};

// Empty for a range that, clipped to -1..1, is empty, inverted or not finite.
XYAxisSteps MakeXYAxisSteps(std::uint32_t maxLabels, float minimum, float maximum);
