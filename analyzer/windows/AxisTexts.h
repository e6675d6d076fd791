#pragma once
// The numbers, times, note names and tick labels that the tool windows print
// beside their traces and in their readouts. The scope window's time and
// level labels and the XY window's labels follow different step rules, so
// each has its own builder. Every builder gives no labels for an axis whose
// span is empty, inverted or not finite: only hand-edited settings make one.

#include <cstdint>
#include <vector>

#include "analyzer/framework/UString.h"
#include "analyzer/graph/GraphAxis.h"

// One tick label of a window's axis: its value in axis units, where it lies
// in pixels along the pane, and its text.
struct AxisLabel {
  float value;
  float position;
  UString text;
};

// The localised words of the scope texts, looked up once by their window;
// a key without a translation stands for itself.
struct ScopeWords {
  UString seconds;
  UString milliseconds;
  UString microseconds;
  UString nanoseconds;
  UString delta;
  UString samples;
  UString leftArrow;
  UString rightArrow;

  static ScopeWords Localized();
};

// The rate the windows compute with: a rate that is not finite and positive
// (no device has reported one yet) counts as 44100 Hz.
double SampleRateOrDefault(double rate);

// 10 to the power |n|, as a whole number while that fits 32 bits (|n| <= 9)
// and as a double beyond; its reciprocal for negative n.
double PowerOfTen(std::int32_t n);

// A pitch in semitones above 27.5 Hz (A0) as note, octave and cents
// ("A4 +30", "C#8 -50"); empty outside 0..87.5.
UString FormatNoteName(double pitch);
// The pitch of a frequency in semitones above 27.5 Hz.
double PitchOfFrequency(double hertz);

// An axis number: whole numbers for steps of 1 or more (and for a step that
// is not a positive number), otherwise as many decimals as the step needs
// plus extraDecimals - 1.
UString FormatAxisNumber(std::int32_t extraDecimals, double step, double value);

// The scope window's readout texts.
UString SampleCountText(float samples);
UString TimeText(float seconds, const ScopeWords& words);
UString FrequencyText(float periodSeconds);
// Empty outside 1..1000 bpm.
UString TempoText(float periodSeconds);
// A label time at the unit its value calls for, with as many decimals as the
// step needs there.
UString FormatTimeText(double seconds, double stepSeconds, const ScopeWords& words);
// The distance between two rulers as time, samples, frequency, note and tempo.
UString RulerReadoutText(float low, float high, double sampleRate, const ScopeWords& words);
// A measure field's text, marked with an arrow on the side where its value
// lies outside the visible time axis.
UString MeasureFieldText(float samples, const GraphAxis& timeAxis, bool inSamples, double sampleRate,
                         const ScopeWords& words);

// The scope window's time labels in samples along a pane plotWidth wide,
// at most about maxCount of them.
std::vector<AxisLabel> BuildSampleAxisLabels(const GraphAxis& timeAxis, float plotWidth, std::uint32_t maxCount);

// The scope window's time labels in seconds and their step (0 without labels).
struct TimeAxisLabels {
  std::vector<AxisLabel> labels;
  double stepSeconds = 0.0;
};
TimeAxisLabels BuildTimeAxisLabels(const GraphAxis& timeAxis, float plotWidth, std::uint32_t maxCount,
                                   double sampleRate, const ScopeWords& words);

// The scope window's level labels of one pane, appended to the list; their
// positions are measured down from paneTop.
void BuildLevelAxisLabels(std::vector<AxisLabel>& labels, const GraphAxis& levelAxis, float paneTop,
                          float plotHeight, std::uint32_t maxCount);

// The fine time ticks, in samples, that follow the labels in the scope
// window's time grid: 21 in samples, 20 in seconds when the label step is not
// finer than theirs.
std::vector<float> FineTimeTicks(bool inSamples, double sampleRate, double labelStepSeconds);

// The XY window's labels of one axis, within -1..1 of it; a vertical axis
// measures positions down from the pane's top.
std::vector<AxisLabel> MakeXYAxisLabels(const GraphAxis& axis, float paneLength, std::uint32_t maxCount,
                                        bool vertical);

// The values of the labels that may become grid lines: those within
// -44100..44100.
std::vector<float> GridPositions(const std::vector<AxisLabel>& labels);
