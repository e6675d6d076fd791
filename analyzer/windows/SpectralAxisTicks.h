#pragma once
// Where the spectral window puts its frequency and level labels and grid
// lines: the values, their places along a graph's axis and the precision
// their text is printed with.

#include <vector>

#include "analyzer/graph/GraphAxis.h"

struct SpectralAxisTick {
  double value;
  float position;  // pixels along the axis from the graph's left or top edge
  int extraDecimals;
  double step;
};

// Labels under a graph `width` pixels wide: the decades on a log axis, a
// round step that fits `budget` labels on a linear one. An empty, inverted
// or non-finite axis gets none.
std::vector<SpectralAxisTick> FrequencyTicks(const GraphAxis& axis, float width, unsigned budget);

// Labels beside a graph `height` pixels high whose axis holds display levels
// (dB + 24); the values are in dB.
std::vector<SpectralAxisTick> LevelTicks(const GraphAxis& axis, float height, unsigned budget);

// The vertical grid: 1..9 times each decade below the sample rate on a log
// axis, the labels' values on a linear one.
std::vector<float> FrequencyGridLines(bool logarithmic, double sampleRate, const std::vector<SpectralAxisTick>& labels);

// How many labels fit: one per 40 pixels across, one per 20 pixels down.
unsigned FrequencyLabelBudget(float graphWidth);
unsigned LevelLabelBudget(float graphHeight);
