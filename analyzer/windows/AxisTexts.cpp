/*
 * Turns axis ranges and measured distances into label texts and positions. Each label builder
 * rejects an unusable span, picks a round step that suits the label limit, walks the whole
 * multiples of that step inside the range and formats each one with decimals to match the step.
 * The readout functions convert a distance in samples to time, frequency, note and tempo. Axis
 * values are in samples wherever a sample rate is involved, and an unusable rate is replaced
 * before anything is divided by it.
 */
#include "analyzer/windows/AxisTexts.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <limits>
#include <string>

#include "analyzer/framework/LocalizedStrings.h"
#include "analyzer/framework/TextConversions.h"

namespace {

constexpr double kRateWithoutDevice = 44100.0;
// The frequency of pitch 0; each semitone above it adds 1.
constexpr double kLowestNote = 27.5;
constexpr double kHighestPitch = 87.5;
constexpr float kGridBound = 44100.0f;
// Beyond this a double shows no further digits.
constexpr int kMostDecimals = 17;

// printf into a text of whatever length it takes.
UString Printed(const char* format, ...) __attribute__((format(printf, 1, 2)));
UString Printed(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  va_list measuring;
  // The first vsnprintf only measures and uses up its argument list, so it gets a copy and the
  // second call reads the original.
  va_copy(measuring, arguments);
  const int length = std::vsnprintf(nullptr, 0, format, measuring);
  va_end(measuring);
  std::string text(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
  // The size passed counts the terminator, which lands on the string's own closing null. A failed
  // or empty measurement leaves the text empty.
  if (length > 0) std::vsnprintf(text.data(), text.size() + 1, format, arguments);
  va_end(arguments);
  return UString(text.c_str(), UString::kLatin1);
}

// A number truncated toward zero: as a 32-bit integer while it fits, else
// printed whole.
UString TruncatedText(double value) {
  const double whole = std::trunc(value);
  // Casting a double outside the 32-bit range is undefined, so the range is tested first. NaN
  // fails both comparisons and is printed instead.
  if (whole >= std::numeric_limits<std::int32_t>::min() && whole <= std::numeric_limits<std::int32_t>::max()) {
    return Grandel::IntToUString(static_cast<std::int32_t>(whole));
  }
  return Printed("%.0f", whole);
}

// The decimals that show a step below 1.
int DecimalsOfStep(double step) { return static_cast<int>(std::ceil(std::fabs(std::log10(step)))); }

bool UsableStep(double step) { return step > 0.0 && std::isfinite(step); }

// A time unit by the magnitude of a value: its factor and word.
struct TimeUnit {
  double factor;
  // Points into the caller's ScopeWords, which must outlive the unit.
  const UString* word;
};

// Goes by magnitude, so negative times get the same unit as positive ones: -0.0025 becomes
// milliseconds with factor 1000. Zero and anything below a nanosecond stay in seconds.
TimeUnit UnitOf(double seconds, const ScopeWords& words) {
  const double magnitude = std::fabs(seconds);
  if (magnitude >= 1.0) return {1.0, &words.seconds};
  if (magnitude >= 0.001) return {1e3, &words.milliseconds};
  if (magnitude >= 0.000001) return {1e6, &words.microseconds};
  if (magnitude >= 0.000000001) return {1e9, &words.nanoseconds};
  return {1.0, &words.seconds};
}

// Whole steps from the first at or above min to the last at or below max,
// or none (-1) for an axis without a usable span.
struct StepRange {
  double first;
  // Steps, not labels: the loops run to count inclusive, so 0 gives one label and -1 gives none.
  long count;
};

// For 0.3 to 1.2 at step 0.5, the first multiple is 0.5 and the last 1.0, so count is 1 and two
// labels follow. Rounding absorbs the division's floating-point error.
StepRange StepsWithin(double min, double max, double step) {
  const double first = std::ceil(min / step) * step;
  const double count = std::round((std::floor(max / step) * step - first) / step);
  // A non-finite count must not reach the cast to long, and a negative one means no multiple lies
  // inside the range.
  if (!std::isfinite(count) || count < 0) return {first, -1};
  return {first, static_cast<long>(count)};
}

// Also guarantees a positive difference, which the logarithm in DecadeOf needs.
bool UsableSpan(double min, double max) { return std::isfinite(min) && std::isfinite(max) && max > min; }

// The power of ten at or below a positive span.
double DecadeOf(double span) { return std::pow(10.0, std::floor(std::log10(span))); }

// The first divisor whose finer step still fits maxCount labels divides the
// decade; each divisor brings its extra decimals.
struct Divisor {
  double value;
  // Handed to FormatAxisNumber: 1 keeps the decimals the step itself needs, 2 adds one more, as a
  // step of 0.25 requires.
  std::int32_t extraDecimals;
};

struct ChosenStep {
  double step;
  std::int32_t extraDecimals;
};

// Divisors must run from largest to smallest, since the first that fits wins. With span 300 and
// maxCount 10 the decade is 100; divisor 10 would give 30 steps and 5 would give 15, but 2 gives
// 6, so the step is 50. The comparison is strict because 6 steps can carry 7 labels.
template <std::size_t N>
ChosenStep ChooseStep(double span, std::uint32_t maxCount, const std::array<Divisor, N>& divisors) {
  const double decade = DecadeOf(span);
  for (const Divisor& divisor : divisors) {
    if (maxCount > divisor.value * span / decade) return {decade / divisor.value, divisor.extraDecimals};
  }
  // Nothing fitted, so the decade itself is used even if it makes more than maxCount labels.
  return {decade, 1};
}

}  // namespace

ScopeWords ScopeWords::Localized() {
  // Positional: the order of these lookups decides which word lands in which member.
  return {Grandel::LocalizedString("s"),       Grandel::LocalizedString("ms"),
          Grandel::LocalizedString("us"),      Grandel::LocalizedString("ns"),
          Grandel::LocalizedString("delta="),  Grandel::LocalizedString("samples"),
          Grandel::LocalizedString("leftArrow"), Grandel::LocalizedString("rightArrow")};
}

double SampleRateOrDefault(double rate) { return std::isfinite(rate) && rate > 0.0 ? rate : kRateWithoutDevice; }

double PowerOfTen(std::int32_t n) {
  // Widened before negating, because the lowest 32-bit value has no positive counterpart.
  const std::int64_t magnitude = n < 0 ? -static_cast<std::int64_t>(n) : n;
  double power;
  // Up to 10^9 the product is exact in 32 bits; 10^10 would overflow, so larger powers go to pow.
  if (magnitude <= 9) {
    std::int32_t whole = 1;
    for (std::int64_t i = 0; i < magnitude; ++i) whole *= 10;
    power = whole;
  } else {
    power = std::pow(10.0, static_cast<double>(magnitude));
  }
  return n < 0 ? 1.0 / power : power;
}

UString FormatNoteName(double pitch) {
  static constexpr const char* kNames[12] = {"A", "A#", "B", "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#"};
  // Written as a negated range so that NaN also yields an empty text.
  if (!(pitch >= 0.0 && pitch <= kHighestPitch)) return {};
  const long note = std::lround(pitch);
  const long cents = std::lround((pitch - static_cast<double>(note)) * 100.0);
  // Names start at A but octave numbers change at C, hence the 9 added before dividing. Pitch 39.3
  // rounds to note 39: 39 % 12 is C, 48 / 12 is 4, and the text is "C4 +30". A negative cents
  // value prints its own sign.
  return Printed("%s%ld %s%ld", kNames[note % 12], (note + 9) / 12, cents >= 0 ? "+" : "", cents);
}

// Twelve semitones per doubling: 440 Hz is 16 times 27.5, four octaves up, so pitch 48. The
// logarithm of zero or a negative frequency gives a value FormatNoteName turns into no text.
double PitchOfFrequency(double hertz) {
  static const double kLn2 = std::log(2.0);
  return std::log(hertz / kLowestNote) * 12.0 / kLn2;
}

UString FormatAxisNumber(std::int32_t extraDecimals, double step, double value) {
  if (!(step > 0.0) || step >= 1.0) return TruncatedText(value);
  // A step of 0.05 needs 2 decimals, so extraDecimals 1 shows 0.15 and 2 shows 0.150.
  const int precision = std::clamp(extraDecimals + DecimalsOfStep(step) - 1, 0, kMostDecimals);
  return Printed("%.*f", precision, value);
}

UString SampleCountText(float samples) { return TruncatedText(samples); }

UString TimeText(float seconds, const ScopeWords& words) {
  const TimeUnit unit = UnitOf(seconds, words);
  return Printed("%.2f", seconds * unit.factor) + *unit.word;
}

UString FrequencyText(float periodSeconds) {
  const float hertz = 1.0f / periodSeconds;
  if (hertz < 1000.0f) return Printed("%.1f Hz", hertz);
  return Printed("%.2f kHz", hertz / 1000.0f);
}

UString TempoText(float periodSeconds) {
  const float beats = 60.0f / periodSeconds;
  if (beats >= 1.0f && beats < 1000.0f) return Printed("%.2f bpm", beats);
  // Outside 1 to 1000 beats the empty text tells the caller to leave tempo out.
  return {};
}

UString FormatTimeText(double seconds, double stepSeconds, const ScopeWords& words) {
  const TimeUnit unit = UnitOf(seconds, words);
  const double value = seconds * unit.factor;
  // The step is scaled by the value's unit, so decimals suit the number shown: 0.0015 s at step
  // 0.0005 becomes 1.5 at step 0.5, which needs one decimal.
  const double step = stepSeconds * unit.factor;
  if (!UsableStep(step) || step >= 1.0) return TruncatedText(value) + *unit.word;
  const int precision = std::min(DecimalsOfStep(step), kMostDecimals);
  return Printed("%.*f", precision, value) + *unit.word;
}

UString RulerReadoutText(float low, float high, double sampleRate, const ScopeWords& words) {
  // The two ends may come in either order. At 44100, a distance of 441 samples is 10 ms, 100.0 Hz
  // and G2 +35; its 6000 beats per minute are left out.
  const float distance = std::fabs(high - low);
  const float period = distance / static_cast<float>(SampleRateOrDefault(sampleRate));
  UString text = words.delta + u" " + TimeText(period, words) + u", " + SampleCountText(distance) + u" " +
                 words.samples + u", " + FrequencyText(period);
  const UString note = FormatNoteName(PitchOfFrequency(1.0 / static_cast<double>(period)));
  if (!note.empty()) text = text + u", " + note;
  const UString tempo = TempoText(period);
  if (!tempo.empty()) text = text + u", " + tempo;
  return text;
}

UString MeasureFieldText(float samples, const GraphAxis& timeAxis, bool inSamples, double sampleRate,
                         const ScopeWords& words) {
  UString text;
  // An arrow on the matching side shows that the value lies outside the visible axis.
  if (timeAxis.min > samples) text = words.leftArrow + u" ";
  text += inSamples ? SampleCountText(samples)
                    : TimeText(samples / static_cast<float>(SampleRateOrDefault(sampleRate)), words);
  if (samples > timeAxis.max) text = text + u" " + words.rightArrow;
  return text;
}

std::vector<AxisLabel> BuildSampleAxisLabels(const GraphAxis& timeAxis, float plotWidth, std::uint32_t maxCount) {
  // Divisors below 1 make steps coarser than the decade. Span 900 with maxCount 4 passes over 0.5,
  // which gives 4.5 steps, and takes 0.2, a step of 500.
  static constexpr std::array<Divisor, 7> kDivisors{
      {{10, 1}, {5, 1}, {2, 1}, {1, 1}, {0.5, 1}, {0.2, 1}, {0.1, 1}}};
  std::vector<AxisLabel> labels;
  const double min = timeAxis.min, max = timeAxis.max;
  if (!UsableSpan(min, max)) return labels;
  const double step = ChooseStep(max - min, maxCount, kDivisors).step;
  const StepRange range = StepsWithin(min, max, step);
  for (long i = 0; i <= range.count; ++i) {
    // Computed from the index, not by repeated adding, so rounding errors do not build up along
    // the axis.
    const double value = range.first + static_cast<double>(i) * step;
    labels.push_back({static_cast<float>(value), timeAxis.Normalize(static_cast<float>(value)) * plotWidth,
                      FormatAxisNumber(1, step, value)});
  }
  return labels;
}

TimeAxisLabels BuildTimeAxisLabels(const GraphAxis& timeAxis, float plotWidth, std::uint32_t maxCount,
                                   double sampleRate, const ScopeWords& words) {
  TimeAxisLabels result;
  const double rate = SampleRateOrDefault(sampleRate);
  const double tmin = timeAxis.min / rate, tmax = timeAxis.max / rate;
  if (!UsableSpan(tmin, tmax)) return result;
  const double range = tmax - tmin;
  const double exponent = std::floor(std::log10(range));
  // Keeps the cast to a 32-bit exponent within range.
  if (!(std::fabs(exponent) < std::numeric_limits<std::int32_t>::max())) return result;
  const auto e = static_cast<std::int32_t>(exponent);
  const double base = PowerOfTen(e);
  const double r = range / base;
  double step = base;
  // Here r is about 1 to 10. A range of 0.03 s gives base 0.01 and r 3; with maxCount 10, 30 and
  // 15 are too many but 6 fits, so the step is 0.005.
  if (maxCount > 10.0 * r) {
    step = PowerOfTen(e - 1);
  } else if (maxCount > 5.0 * r) {
    step = 2.0 * PowerOfTen(e - 1);
  } else if (maxCount > 2.0 * r) {
    step = 5.0 * PowerOfTen(e - 1);
  }
  // An extreme exponent can turn the power into zero or infinity.
  if (!UsableStep(step)) return result;
  const StepRange steps = StepsWithin(tmin, tmax, step);
  for (long i = 0; i <= steps.count; ++i) {
    // Snaps the time back to a whole multiple of the step before it is shown and converted to
    // samples.
    const double t = step * std::round((steps.first + static_cast<double>(i) * step) / step);
    const auto value = static_cast<float>(t * rate);
    result.labels.push_back({value, timeAxis.Normalize(value) * plotWidth, FormatTimeText(t, step, words)});
  }
  result.stepSeconds = step;
  return result;
}

// Appends to the caller's list without clearing it, so labels of several panes can be gathered in
// one vector.
void BuildLevelAxisLabels(std::vector<AxisLabel>& labels, const GraphAxis& levelAxis, float paneTop,
                          float plotHeight, std::uint32_t maxCount) {
  static constexpr std::array<Divisor, 4> kDivisors{{{10, 1}, {5, 2}, {2, 1}, {1, 1}}};
  const double min = levelAxis.min, max = levelAxis.max;
  if (!UsableSpan(min, max)) return;
  const ChosenStep chosen = ChooseStep(max - min, maxCount, kDivisors);
  const StepRange range = StepsWithin(min, max, chosen.step);
  for (long i = 0; i <= range.count; ++i) {
    const double value = range.first + static_cast<double>(i) * chosen.step;
    // Window coordinates grow downward, so the fraction is flipped: 0.25 in a pane at 40 with
    // height 200 lands at 190.
    const float position = paneTop + (1.0f - levelAxis.Normalize(static_cast<float>(value))) * plotHeight;
    labels.push_back({static_cast<float>(value), position, FormatAxisNumber(chosen.extraDecimals, chosen.step, value)});
  }
}

std::vector<float> FineTimeTicks(bool inSamples, double sampleRate, double labelStepSeconds) {
  struct Row {
    float first;
    float step;
    int count;
  };
  std::vector<float> ticks;
  const double rate = SampleRateOrDefault(sampleRate);
  if (inSamples) {
    // Twenty-one ticks, from -1000 to 1000 samples inclusive.
    for (int i = 0; i <= 20; ++i) ticks.push_back(-1000.0f + 100.0f * static_cast<float>(i));
    return ticks;
  }
  // A label step computed as a power of ten times 1, 2 or 5 may differ from
  // the literal in its last bit.
  const auto atLeast = [labelStepSeconds](double fine) { return labelStepSeconds >= fine * (1.0 - 1e-9); };
  const auto whole = static_cast<std::int64_t>(rate);
  // Twenty ticks from -0.02 s to 0.018 s, with zero at index 10. The higher rates below halve the
  // spacing and the reach, once or twice.
  Row row{-0.02f, 0.002f, 20};
  bool added;
  if (whole == 88200 || whole == 96000) {
    row = {-0.01f, 0.001f, 20};
    added = atLeast(0.001);
  } else if (whole == 176400 || whole == 192000) {
    row = {-0.005f, 0.0005f, 20};
    added = atLeast(0.0005);
  } else {
    // Ticks 2 ms apart would miss a label at 5 ms, falling at 4 and 6, so that label step gets
    // none. The finer rows divide 5 ms evenly.
    added = atLeast(0.002) && std::fabs(labelStepSeconds - 0.005) > 1e-12;
  }
  if (!added) return ticks;
  for (int i = 0; i < row.count; ++i) {
    const float seconds = row.first + static_cast<float>(i) * row.step;
    ticks.push_back(static_cast<float>(seconds * rate));
  }
  return ticks;
}

std::vector<AxisLabel> MakeXYAxisLabels(const GraphAxis& axis, float paneLength, std::uint32_t maxCount,
                                        bool vertical) {
  static constexpr std::array<Divisor, 4> kDivisors{{{10, 1}, {4, 2}, {2, 1}, {1, 1}}};
  std::vector<AxisLabel> labels;
  // Labels stay within -1 to 1 however far the axis extends; an axis wholly outside that gets
  // none.
  const double low = std::max<double>(axis.min, -1.0), high = std::min<double>(axis.max, 1.0);
  // Clamping would hide an infinite limit, so the raw axis is tested as well.
  if (!UsableSpan(axis.min, axis.max) || !UsableSpan(low, high)) return labels;
  const ChosenStep chosen = ChooseStep(high - low, maxCount, kDivisors);
  const StepRange range = StepsWithin(low, high, chosen.step);
  for (long i = 0; i <= range.count; ++i) {
    const double value = range.first + static_cast<double>(i) * chosen.step;
    // Normalised over the whole axis, not the clamped part, so labels keep their true place.
    const float unit = axis.Normalize(static_cast<float>(value));
    const float position = (vertical ? 1.0f - unit : unit) * paneLength;
    labels.push_back({static_cast<float>(value), position, FormatAxisNumber(chosen.extraDecimals, chosen.step, value)});
  }
  return labels;
}

std::vector<float> GridPositions(const std::vector<AxisLabel>& labels) {
  std::vector<float> positions;
  for (const AxisLabel& label : labels) {
    // The results are axis values, not pixel positions; those beyond the bound on either side are
    // dropped, the bound itself kept.
    if (label.value >= -kGridBound && label.value <= kGridBound) positions.push_back(label.value);
  }
  return positions;
}
