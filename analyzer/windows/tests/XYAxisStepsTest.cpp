/*
 * Checks how MakeXYAxisSteps turns a label budget and an axis range into tick values, a step and a
 * count of decimals. The first test walks a table of ranges that keep some part of -1..1 and must
 * yield ticks. The second feeds ranges with nothing left to label and expects an empty list.
 */
#include "analyzer/windows/XYAxisSteps.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

struct StepCase {
  const char* name;
  // Not a hard limit: with 2 or 0 the step stays at 1 and three labels still come out.
  std::uint32_t maxLabels;
  float minimum, maximum;
  double step;
  std::int32_t extraDecimals;
  // Left empty, the values are not compared, only required to exist.
  std::vector<double> values;
};

TEST(XYAxisSteps, ClipToFullScaleAndPickARoundStepThatFits) {
  const StepCase cases[] = {
      {"400 px of -1.1..1.1: quarters", 10, -1.1f, 1.1f, 0.25, 2, {-1, -0.75, -0.5, -0.25, 0, 0.25, 0.5, 0.75, 1}},
      {"zoomed out -2..2 still labels -1..1 only", 10, -2, 2, 0.25, 2, {-1, -0.75, -0.5, -0.25, 0, 0.25, 0.5, 0.75, 1}},
      {"many pixels: tenths", 25, -1, 1, 0.1, 1, {}},
      {"few pixels: halves", 5, -1, 1, 0.5, 1, {-1, -0.5, 0, 0.5, 1}},
      {"too few for any divisor: the decade", 2, -1, 1, 1, 1, {-1, 0, 1}},
      {"no pixels at all", 0, -1, 1, 1, 1, {-1, 0, 1}},
      {"a small span", 10, 0.25f, 0.75f, 0.1, 1, {0.3, 0.4, 0.5, 0.6, 0.7}},
      {"infinite bounds clip to full scale", 10, -kInf, kInf, 0.25, 2, {}},
  };
  for (const StepCase& c : cases) {
    const XYAxisSteps steps = MakeXYAxisSteps(c.maxLabels, c.minimum, c.maximum);
    EXPECT_DOUBLE_EQ(steps.step, c.step) << c.name;
    EXPECT_EQ(steps.extraDecimals, c.extraDecimals) << c.name;
    if (!c.values.empty()) {
      ASSERT_EQ(steps.values.size(), c.values.size()) << c.name;
      for (std::size_t i = 0; i < c.values.size(); ++i) {
        // Multiples of 0.1 have no exact binary form, so the ticks are compared with a tolerance.
        EXPECT_NEAR(steps.values[i], c.values[i], 1e-12) << c.name << " label " << i;
      }
    }
    EXPECT_FALSE(steps.values.empty()) << c.name;
  }
  // Tenths from -1 to 1 make 20 intervals, hence 21 ticks, within the 25 allowed.
  EXPECT_EQ(MakeXYAxisSteps(25, -1, 1).values.size(), 21u);
}

TEST(XYAxisSteps, EmptyInvertedOrNonFiniteSpansGiveNoTicks) {
  struct Refused {
    const char* name;
    float minimum, maximum;
  };
  const Refused cases[] = {
      {"entirely above full scale (1.5..2.0)", 1.5f, 2.0f},
      {"entirely below full scale", -2.0f, -1.5f},
      {"inverted", 0.5f, -0.5f},
      {"empty", 0.25f, 0.25f},
      {"NaN minimum", kNaN, 1},
      {"NaN maximum", -1, kNaN},
      {"both infinite the wrong way", kInf, -kInf},
  };
  for (const Refused& c : cases) {
    const XYAxisSteps steps = MakeXYAxisSteps(10, c.minimum, c.maximum);
    EXPECT_TRUE(steps.values.empty()) << c.name;
  }
}

}  // namespace
