/*
 * Turns a mouse movement into a new frequency by scaling its pixels with a step taken from the
 * current axis.
 */
#include "analyzer/windows/SpectralFrequencyDrag.h"

float FrequencyDragStep(FrequencyField field, const GraphAxis& axis) {
  const float span = axis.max - axis.min;
  if (field == FrequencyField::kOffset || !axis.log) return span * 0.01f;
  return (field == FrequencyField::kMinimum ? axis.min : axis.max) * 0.01f;
}

float DraggedFrequency(FrequencyField field, const GraphAxis& axis, float start, Point movement, float minimum,
                       float maximum) {
  const float step = FrequencyDragStep(field, axis);
  // Screen y grows downward, so subtracting it makes an upward drag raise the value.
  const float value = start + movement.x * step - movement.y * step;
  if (value < minimum) return minimum;
  if (value > maximum) return maximum;
  return value;
}
