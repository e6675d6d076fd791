/*
 * Turns an axis range and a label budget into tick values, pixel positions and grid lines. A step
 * is chosen to suit the budget, ForEachMultiple walks its multiples inside the range, and the axis
 * converts each value to a position. On a linear axis FrequencyGridLines copies the label values,
 * so the ticks must be made first.
 */
#include "analyzer/windows/SpectralAxisTicks.h"

#include <array>
#include <cmath>

namespace {

// Level offset of the graphs' vertical axis over the engine's dB.
constexpr double kDisplayLevelOffset = 24.0;

struct StepChoice {
  double step;
  int extraDecimals;
};

// The values first, first + step, ... up to the last multiple of `step` not
// above `last`; nothing when the count is not a number.
template <typename Emit>
void ForEachMultiple(double first, double last, double step, Emit emit) {
  // For 10..22050 in steps of 5000 this begins at 5000 and counts 3 steps, so four values are
  // emitted. Each is computed from its index, which keeps rounding errors from adding up.
  const double begin = std::ceil(first / step) * step;
  const double count = std::round((std::floor(last / step) * step - begin) / step);
  // The count is negative when no multiple lies in the range: 1.2..1.8 with step 1 begins at 2 and
  // ends at 1.
  if (!std::isfinite(count) || count < 0) return;
  for (long i = 0; i <= static_cast<long>(count); ++i) emit(begin + static_cast<double>(i) * step);
}

// Tries the finest division first. A span of 22040 has decade 10000 and ratio 2.204; with a budget
// of 10, factor 10 needs 22.04 and fails, factor 4 needs 8.8 and gives a step of 2500. If nothing
// fits, the whole decade is used.
StepChoice LinearFrequencyStep(double span, unsigned budget) {
  const double decade = std::pow(10.0, std::floor(std::log10(span)));
  const double ratio = span / decade;
  constexpr std::array<StepChoice, 4> kFactors{{{10, 1}, {4, 2}, {2, 1}, {1, 1}}};
  for (const StepChoice& factor : kFactors) {
    if (budget >= ratio * factor.step) return {decade / factor.step, factor.extraDecimals};
  }
  return {decade, 1};
}

// Goes from coarse to fine and stops at the first step that needs too many labels. A span of 64
// with a budget of 16 accepts 6 (10.7 labels) and stops at 3 (21.3). The 24 dB step remains even
// for a budget of 0.
StepChoice LevelStep(double span, unsigned budget) {
  constexpr std::array<StepChoice, 9> kSteps{
      {{24, 1}, {12, 1}, {6, 1}, {3, 1}, {1.5, 1}, {1, 1}, {0.5, 1}, {0.25, 2}, {0.1, 1}}};
  StepChoice chosen = kSteps[0];
  for (const StepChoice& candidate : kSteps) {
    if (!(budget >= span / candidate.step)) break;
    chosen = candidate;
  }
  return chosen;
}

}  // namespace

unsigned FrequencyLabelBudget(float graphWidth) {
  // The test keeps negative and NaN widths away from the unsigned conversion.
  return graphWidth > 0 ? static_cast<unsigned>(graphWidth / 40.0f) : 0;
}

unsigned LevelLabelBudget(float graphHeight) {
  return graphHeight > 0 ? static_cast<unsigned>(graphHeight / 20.0f) : 0;
}

std::vector<SpectralAxisTick> FrequencyTicks(const GraphAxis& axis, float width, unsigned budget) {
  std::vector<SpectralAxisTick> ticks;
  auto add = [&](double value, int extraDecimals, double step) {
    ticks.push_back({value, width * axis.Normalize(static_cast<float>(value)), extraDecimals, step});
  };
  if (axis.log) {
    // The log labels are fixed decades, added without comparing them with the axis limits; the
    // budget only picks the long or the short list.
    const std::vector<double> decades =
        budget > 5 ? std::vector<double>{0, 10, 100, 1000, 10000} : std::vector<double>{0, 100, 10000};
    for (double value : decades) add(value, 1, 1.0);
    return ticks;
  }
  const double first = axis.min;
  const double last = axis.max;
  const double span = last - first;
  // Must come before the step is chosen, which takes the logarithm of the span.
  if (!std::isfinite(span) || !(span > 0)) return ticks;
  const StepChoice choice = LinearFrequencyStep(span, budget);
  ForEachMultiple(first, last, choice.step, [&](double value) { add(value, choice.extraDecimals, choice.step); });
  return ticks;
}

std::vector<SpectralAxisTick> LevelTicks(const GraphAxis& axis, float height, unsigned budget) {
  std::vector<SpectralAxisTick> ticks;
  // An axis of -40..24 becomes -64..0 dB, so steps fall on round dB values; the offset is added
  // back before normalizing.
  const double first = axis.min - kDisplayLevelOffset;
  const double last = axis.max - kDisplayLevelOffset;
  const double span = last - first;
  if (!std::isfinite(span) || !(span / 24.0 > 0)) return ticks;
  const StepChoice choice = LevelStep(span, budget);
  ForEachMultiple(first, last, choice.step, [&](double level) {
    const float unit = axis.Normalize(static_cast<float>(level + kDisplayLevelOffset));
    // Pixels count down from the top edge, so the highest level lands at 0.
    ticks.push_back({level, height * (1.0f - unit), choice.extraDecimals, choice.step});
  });
  return ticks;
}

std::vector<float> FrequencyGridLines(bool logarithmic, double sampleRate,
                                      const std::vector<SpectralAxisTick>& labels) {
  std::vector<float> lines;
  if (!logarithmic) {
    for (const SpectralAxisTick& label : labels) lines.push_back(static_cast<float>(label.value));
    return lines;
  }
  // Only the decade's start is compared with the sample rate: at 44100 the last decade is 10000,
  // and its lines run up to 90000.
  for (double decade = 10.0; decade < sampleRate; decade *= 10.0) {
    for (int multiple = 1; multiple <= 9; ++multiple) lines.push_back(static_cast<float>(multiple * decade));
  }
  return lines;
}
