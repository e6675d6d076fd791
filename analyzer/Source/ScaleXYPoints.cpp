/*
 * Turns the product of two arrays into screen coordinates, (first * second * scale + offset) *
 * extent, working in place in the destination at the same indices as the sources.
 */
#include "analyzer/Source/FFTProcessor.h"
#include "analyzer/dsp/KernelDispatch.h"

void ScaleXYPoints(const float* first, const float* second, float* destination, std::int32_t start, std::int32_t count,
                   std::uint32_t extent, float scale, float offset) {
  if (count <= 0) return;
  float* points = destination + start;
  SignalKernels::VecMul(first + start, second + start, points, count);
  SignalKernels::VecScaleInPlace(scale, points, count);
  SignalKernels::VecAddConstInPlace(offset, points, count);
  SignalKernels::VecScaleInPlace(static_cast<float>(extent), points, count);
}

// Screen y grows downwards: the top of the range maps to 0.
void ScaleXYPointsFlipped(const float* first, const float* second, float* destination, std::int32_t start,
                          std::int32_t count, std::uint32_t extent, float scale, float offset) {
  // Negating the scale and taking 1 - offset gives extent minus the unflipped value: with extent
  // 200, 50 becomes 150.
  ScaleXYPoints(first, second, destination, start, count, extent, scale * -1.0f, 1.0f - offset);
}
