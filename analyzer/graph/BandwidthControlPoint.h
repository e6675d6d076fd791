#pragma once
// The EQ band's edges: two thin full-height bars, kept symmetric around the
// band frequency on a log axis by their controller, which turns their
// distance into the band's width parameter and back.

#include <cstdint>

#include "analyzer/Source/ValueKinds.h"
#include "analyzer/graph/GraphControlPoint.h"

class BandwidthControlPoint : public GraphControlPoint {
 public:
  // Built hidden and never selectable, so a press drags it at once.
  BandwidthControlPoint(GraphPane* pane, bool lowerEdge, GraphControlPointListener* controller);

  // Tells the controller after the move.
  void MoveTo(float newX, float newY) override;
  Rect GetHitRect() override;
  bool HitTest(const Point& point) override { return HitRectContains(GetHitRect(), point); }
  void Draw(Grandel::DrawingContext& context) override;
  bool IsSelectable() override { return false; }

  bool isLowerEdge;
  Color color{1, 1, 1, 1};
  float barWidth = 1.5f;
  // Grab width beside the bar on each side.
  float margin = 1.5f;
  GraphControlPointListener* controller;
};

// Width parameter w and span s in octaves: s = 3.01 - w + spanOffset, w kept
// within [0.01, 3.0]; the bars stand at f × 2^(∓s/2).
class BandwidthControlPointController : public GraphControlPointListener, public UIControl {
 public:
  static constexpr float kMinimumWidth = 0.01f;
  static constexpr float kMaximumWidth = 3.0f;

  BandwidthControlPointController(BandwidthControlPoint* lower, BandwidthControlPoint* upper);
  ~BandwidthControlPointController() override;

  void ControlPointMoved(GraphControlPoint* handle, std::int32_t, std::int32_t) override;
  virtual void SetHandlesFromWidth(float width);
  // 0 without a frequency above 0 Hz.
  virtual float WidthFromHandles();
  virtual void SetHandleBounds(float minimumSpan, float maximumSpan);
  virtual void RefreshFromWidth();
  void ValueChanged(Value* value, float display) override;

  // Unbinds first; either may be null.
  void Bind(ValuePreemptiveWithControlPoints* frequency, ValuePreemptiveWithControlPoints* width);
  void Unbind();

  BandwidthControlPoint* lowerHandle;
  BandwidthControlPoint* upperHandle;
  float spanOffset = 0.2f;
  std::int32_t band = 0;
  ValuePreemptiveWithControlPoints* frequencyValue = nullptr;
  ValuePreemptiveWithControlPoints* widthValue = nullptr;

 private:
  // The bound band frequency; false without one, or when it is not above
  // 0 Hz (no span reaches it).
  bool BandFrequency(float* frequency) const;
  float SpanOf(float width) const;
  // Not finite (a bar or band at or below 0 Hz): nothing to write.
  bool WidthOfSpan(double span, float* width) const;
};
