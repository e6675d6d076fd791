#pragma once
// How dragging the spectral window's frequency fields changes them: one
// percent of the axis span a pixel, or of the dragged end on a log axis, so
// the drag feels the same in every decade.

#include "analyzer/framework/Geometry.h"
#include "analyzer/graph/GraphAxis.h"

enum class FrequencyField { kOffset, kMinimum, kMaximum };

float FrequencyDragStep(FrequencyField field, const GraphAxis& axis);

// Right and up increase the value; the result stays inside [minimum, maximum].
float DraggedFrequency(FrequencyField field, const GraphAxis& axis, float start, Point movement, float minimum,
                       float maximum);
