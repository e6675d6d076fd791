/*
 * Holds a handle's position in axis values, limits each move to its bounds and asks the pane to
 * repaint when something visible changed. MoveTo and SetPosition both pass through Constrain.
 */
#include "analyzer/graph/GraphControlPoint.h"

#include "analyzer/graph/GraphPane.h"

GraphControlPoint::GraphControlPoint(GraphPane* owner) : x(owner->xAxis.min), y(owner->yAxis.min), pane(owner) {}

void GraphControlPoint::MoveTo(float newX, float newY) { GraphControlPoint::SetPosition(newX, newY); }

void GraphControlPoint::SetPosition(float newX, float newY) {
  Constrain(newX, newY, 0, 0);
  // Compared after limiting, so pushing against a bound repaints nothing.
  if (newX == x && newY == y) return;
  x = newX;
  y = newY;
  if (visible) pane->Invalidate();
}

std::pair<bool, bool> GraphControlPoint::Constrain(float& newX, float& newY, std::int16_t horizontalOnly,
                                                   std::int16_t verticalOnly) {
  const float incomingX = newX;
  const float incomingY = newY;
  // Flags 1 and 0 keep the old y, 0 and 1 the old x; equal flags pin neither.
  if (verticalOnly < horizontalOnly) newY = y;
  if (verticalOnly > horizontalOnly) newX = x;
  auto limit = [](float& value, float minimum, float maximum) {
    if (value < minimum) {
      value = minimum;
    } else if (!(value <= maximum)) {
      value = maximum;
    }
  };
  limit(newX, xMin, xMax);
  limit(newY, yMin, yMax);
  return {newX != incomingX, newY != incomingY};
}

void GraphControlPoint::SetSelected(bool select) {
  if (!IsSelectable() || select == selected) return;
  selected = select;
  if (pane->redrawOnChange) pane->Invalidate();
}

void GraphControlPoint::SetVisible(bool show) {
  // Comes before the early return, so a handle already hidden is deselected too.
  if (!show) selected = false;
  if (show == visible) return;
  visible = show;
  pane->Invalidate();
}

float GraphControlPoint::PixelX(float value) const { return pane->xAxis.Normalize(value) * pane->pixelWidth; }

// Flipped because pixels count from the top: the axis maximum gives 0.
float GraphControlPoint::PixelY(float value) const { return (1.0f - pane->yAxis.Normalize(value)) * pane->pixelHeight; }

bool HitRectContains(const Rect& rect, const Point& point) {
  if (!(rect.width > 0) || !(rect.height > 0)) return false;
  return rect.x <= point.x && point.x <= rect.x + rect.width && rect.y <= point.y && point.y <= rect.y + rect.height;
}

// A pure virtual destructor still needs a body, since derived destructors call it.
GraphControlPointListener::~GraphControlPointListener() = default;
