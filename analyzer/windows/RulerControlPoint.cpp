/*
 * Draws a vertical line at one pixel column and takes hits close to it over the pane's full
 * height. Drawing and hit testing share that column, so the grip stays centred on the line. MoveTo
 * sets the position before it tells the listener, which can then read the new one.
 */
#include "analyzer/windows/RulerControlPoint.h"

#include <cmath>

#include "analyzer/framework/Path.h"
#include "analyzer/graph/GraphPane.h"

RulerControlPoint::RulerControlPoint(GraphPane* pane) : GraphControlPoint(pane) {
  visible = false;
  selectable = false;
}

void RulerControlPoint::MoveTo(float newX, float newY) {
  SetPosition(newX, newY);
  if (listener_ != nullptr) listener_->ControlPointMoved(this, 0, 0);
}

// The half centres a 1-pixel stroke in its column: 12.3 becomes 12.5, covering 12 to 13.
float RulerControlPoint::PixelColumn() const { return std::floor(PixelX(x)) + 0.5f; }

Rect RulerControlPoint::GetHitRect() {
  return {PixelColumn() - hitHalfWidth_, 0.0f, 2.0f * hitHalfWidth_, pane->pixelHeight};
}

bool RulerControlPoint::HitTest(const Point& point) { return HitRectContains(GetHitRect(), point); }

void RulerControlPoint::Draw(Grandel::DrawingContext& context) {
  const float column = PixelColumn();
  const float bottom = PixelY(pane->yAxis.min);
  const float top = PixelY(pane->yAxis.max);
  if (!std::isfinite(column) || !std::isfinite(bottom) || !std::isfinite(top)) return;
  Grandel::Path line;
  line.MoveTo({column, bottom});
  line.LineTo({column, top});
  context.StrokePath(line, color_, lineWidth_);
}
