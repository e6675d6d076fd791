#include "analyzer/graph/GraphData.h"

#include <cmath>
#include <limits>
#include <new>

namespace {

// Null when the byte size of count + 4 floats does not fit 32 bits or the
// memory is not there.
std::unique_ptr<float[]> FloatArray(std::uint32_t count) {
  const std::uint64_t floats = static_cast<std::uint64_t>(count) + GraphData::kSpareFloats;
  if (floats * sizeof(float) > std::numeric_limits<std::uint32_t>::max()) return nullptr;
  return std::unique_ptr<float[]>(new (std::nothrow) float[floats]);
}

}  // namespace

void GraphData::Resize(std::uint32_t newCount, std::int32_t dimension) {
  x.reset();
  y.reset();
  z.reset();
  count = 0;
  x = FloatArray(newCount);
  y = FloatArray(newCount);
  if (dimension == 3) z = FloatArray(newCount);
  if (!x || !y || (dimension == 3 && !z)) {
    x.reset();
    y.reset();
    z.reset();
    return;
  }
  count = newCount;
}

void GraphData::Adopt(std::uint32_t newCount, float* newX, float* newY) {
  if (x.get() != newX) x.reset(newX);
  if (y.get() != newY) y.reset(newY);
  count = newCount;
}

template <typename Step>
void GraphData::Fill(float first, float last, std::uint32_t newCount, const GraphDataFunc& f, Step position) {
  Resize(newCount, 2);
  if (!x) return;
  const float step = (last - first) / static_cast<float>(newCount - 1);
  float running = first;
  for (std::uint32_t i = 0; i + 1 < newCount; ++i) {
    x[i] = position(running);
    running += step;
  }
  // The end is exact whatever the running sum gathered; with no point or one
  // it lands in the spare floats or the only point.
  x[newCount == 0 ? 0 : newCount - 1] = position(last);
  for (std::uint32_t i = 0; i < newCount; ++i) y[i] = f.Evaluate(x[i]);
}

void GraphData::FillLinear(float x0, float x1, std::uint32_t newCount, const GraphDataFunc& f) {
  Fill(x0, x1, newCount, f, [](float v) { return v; });
}

void GraphData::FillLogarithmic(float x0, float x1, std::uint32_t newCount, const GraphDataFunc& f) {
  if (!(x1 > 0)) x1 = 1.0f;
  if (!(x0 > 0) || x0 > x1) x0 = static_cast<float>(x1 * 0.001);
  const float last = x1;
  Fill(std::log10(x0), std::log10(x1), newCount, f,
       [last, end = std::log10(x1)](float l) { return l == end ? last : std::pow(10.0f, l); });
}
