/*
 * Reduces a run of samples to a short polyline and strokes it into a picture that later paints
 * copy. MakeStyleData maps x to columns, trims the run to the pane, maps y for that run only, then
 * keeps the extremes of each pixel column. Each preparation carries a new number, and Draw
 * repaints the picture only when that number or the pane size no longer matches. The column and
 * row buffers are scratch space kept between calls.
 */
#include "analyzer/graph/FastLineFunctionPlotStyle.h"

#include <cmath>
#include <limits>
#include <memory>

#include "analyzer/dsp/KernelDispatch.h"
#include "analyzer/graph/GraphPane.h"
#include "analyzer/graph/PlotStyleData.h"

namespace {

// A column or row rounded to its pixel, kept in floating point so that a
// NaN, infinite or huge coordinate is never converted to an integer; NaN
// answers false.
bool WholePixel(float value, double* pixel) {
  // Halves go up for positive values, so 12.4 gives 12 and 12.5 gives 13; truncation pulls small
  // negatives towards zero, so -1.2 gives 0.
  float held = 0;
  if (!PathCoordinate(value, &held)) return false;
  *pixel = std::trunc(static_cast<double>(held) + 0.5);
  return true;
}

// value × factor + term over the array, by the vector kernels in chunks they
// can count.
void MapLinearly(const float* source, float* destination, std::uint32_t count, float factor, float term) {
  constexpr std::uint32_t kChunk = std::numeric_limits<std::int32_t>::max();
  for (std::uint32_t done = 0; done < count; done += kChunk) {
    const auto length = static_cast<std::int32_t>(std::min(kChunk, count - done));
    SignalKernels::VecScale(source + done, factor, destination + done, length);
    SignalKernels::VecAddConstInPlace(term, destination + done, length);
  }
}

// The reduced polyline and the number of its preparation.
class TracePlotStyleData final : public PolylinePlotStyleData {
 public:
  explicit TracePlotStyleData(std::uint64_t number) : preparation(number) {}
  // Numbers start at 1 while pictured_ starts at 0, so the first Draw has to paint.
  const std::uint64_t preparation;
};

}  // namespace

GraphPlotStyleData* FastLineFunctionPlotStyle::MakeStyleData(GraphPane* pane, GraphData* data) {
  auto styleData = std::make_unique<TracePlotStyleData>(++prepared_);
  const std::uint32_t n = data->count;
  if (n == 0) return styleData.release();
  if (columns_.size() != n) {
    columns_.assign(n, 0);
    rows_.assign(n, 0);
  }
  const Size size = pane->GetSize();
  const float viewWidth = static_cast<float>(size.width >= 1 ? std::trunc(size.width) : 0);
  const float viewHeight = static_cast<float>(size.height >= 1 ? std::trunc(size.height) : 0);
  const GraphAxis& xAxis = pane->xAxis;
  const GraphAxis& yAxis = pane->yAxis;
  // With a width of 500 and an axis from 2 to 12, the factor is 50 and the term -100, so the value
  // 4 lands on column 100.
  const float xFactor = viewWidth / (xAxis.max - xAxis.min);
  MapLinearly(data->x.get(), columns_.data(), n, xFactor, -xAxis.min * xFactor);

  const float left = pane->pixelWidth * xAxis.Normalize(xAxis.min);
  const float right = pane->pixelWidth * xAxis.Normalize(xAxis.max);
  std::uint32_t first = 0;
  while (first < n && !(columns_[first] > left)) ++first;
  // Keeps one sample left of the edge so the line enters from outside: columns -3, -1, 2 with left
  // at 0 give first 2 and start 1. Both scans rely on x ascending.
  const std::uint32_t start = first == 0 ? 0 : first - 1;
  std::uint32_t end = first;
  while (end < n && !(columns_[end] > right)) ++end;
  // Happens only when the very first sample already lies beyond the right edge.
  if (start >= end) return styleData.release();

  // Negative because rows grow downwards: height 200 and range -1 to 1 give factor -100 and term
  // 100, so 1 maps to row 0 and -1 to row 200.
  const float yFactor = -viewHeight / (yAxis.max - yAxis.min);
  MapLinearly(data->y.get() + start, rows_.data() + start, end - start, yFactor, viewHeight - yAxis.min * yFactor);

  PolylinePlotStyleData& trace = *styleData;
  trace.Add(columns_[start], rows_[start]);
  std::uint32_t i = start;
  while (i < end) {
    double column = 0, row = 0;
    // A sample that names no pixel (NaN) joins no column.
    if (!WholePixel(columns_[i], &column) || !WholePixel(rows_[i], &row)) {
      ++i;
      continue;
    }
    double lowest = row, highest = row;
    std::uint32_t lowestAt = i, highestAt = i;
    std::uint32_t k = i + 1;
    for (double next = 0, nextRow = 0; k < end && WholePixel(columns_[k], &next) && next == column; ++k) {
      if (!WholePixel(rows_[k], &nextRow)) continue;
      if (nextRow < lowest) {
        lowest = nextRow;
        lowestAt = k;
      }
      if (nextRow > highest) {
        highest = nextRow;
        highestAt = k;
      }
    }
    const auto x = static_cast<float>(column);
    // The extremes go in by order of occurrence, so the line joins neighbouring columns the way
    // the signal ran: rows 40, 10, 25, 60 add 10, then 60.
    if (lowest == highest) {
      trace.Add(x, static_cast<float>(lowest));
    } else if (lowestAt < highestAt) {
      trace.Add(x, static_cast<float>(lowest));
      trace.Add(x, static_cast<float>(highest));
    } else {
      trace.Add(x, static_cast<float>(highest));
      trace.Add(x, static_cast<float>(lowest));
    }
    i = k;
  }
  return styleData.release();
}

void FastLineFunctionPlotStyle::Draw(Grandel::DrawingContext& context, GraphPane* pane, GraphData*,
                                     GraphPlotStyleData* styleData) {
  const auto* trace = dynamic_cast<const TracePlotStyleData*>(styleData);
  if (trace == nullptr) return;
  const Size size = pane->GetSize();
  if (pictured_ != trace->preparation || !picture_.Fits(size)) {
    picture_.Paint(trace->Points(), width_, color_, size);
    pictured_ = trace->preparation;
  }
  picture_.Draw(context);
}
