#pragma once
// The vertical ruler of a scope pane: a line across the pane's level range at
// one time, dragged sideways with a 4-pixel grip. A ruler is never selected,
// so it never joins a group drag.

#include "analyzer/graph/GraphControlPoint.h"
#include "analyzer/windows/ToolColors.h"

class RulerControlPoint : public GraphControlPoint {
 public:
  // At the pane's minimum time and level, hidden, without limits.
  explicit RulerControlPoint(GraphPane* pane);

  // The pane's drag: tells the listener even when the ruler did not move.
  void MoveTo(float newX, float newY) override;
  Rect GetHitRect() override;
  bool HitTest(const Point& point) override;
  void Draw(Grandel::DrawingContext& context) override;
  bool IsSelectable() override { return false; }

  // Moves across without telling the listener.
  void SetX(float newX) { SetPosition(newX, y); }
  void SetListener(GraphControlPointListener* newListener) { listener_ = newListener; }

 private:
  // The middle of the pixel column the ruler is drawn in.
  float PixelColumn() const;

  Color color_ = kFieldTextColor;
  float lineWidth_ = 1.0f;
  float hitHalfWidth_ = 2.0f;
  GraphControlPointListener* listener_ = nullptr;
};
