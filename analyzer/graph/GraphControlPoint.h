#pragma once
// A draggable handle on one graph pane, positioned in axis values and kept
// within its bounds.

#include <cstdint>
#include <limits>
#include <utility>

#include "analyzer/framework/DrawingContext.h"
#include "analyzer/framework/Geometry.h"
#include "analyzer/framework/Noncopyable.h"

class GraphPane;

class GraphControlPoint : public Noncopyable<GraphControlPoint> {
 public:
  explicit GraphControlPoint(GraphPane* pane);
  virtual ~GraphControlPoint() = default;

  // Kinds override it to report moves.
  virtual void MoveTo(float newX, float newY);
  virtual Rect GetHitRect() = 0;
  virtual void DragStarted(std::int32_t /*modifiers*/, bool /*doubleClick*/) {}
  virtual bool HitTest(const Point& point) = 0;
  virtual void Draw(Grandel::DrawingContext& context) = 0;
  virtual bool MouseOver(const Point&, std::int32_t) { return false; }
  // One of the two flags, the larger, pins the other coordinate; then both
  // are limited to the bounds (NaN takes the maximum). Answers which changed.
  virtual std::pair<bool, bool> Constrain(float& newX, float& newY, std::int16_t horizontalOnly,
                                          std::int16_t verticalOnly);
  virtual bool IsSelectable() { return selectable; }

  // MoveTo without the kind's reports.
  void SetPosition(float newX, float newY);
  void SetSelected(bool select);
  // A hidden handle cannot stay selected.
  void SetVisible(bool show);

  float x;
  float y;
  float xMin = -std::numeric_limits<float>::infinity();
  float xMax = std::numeric_limits<float>::infinity();
  float yMin = -std::numeric_limits<float>::infinity();
  float yMax = std::numeric_limits<float>::infinity();
  GraphPane* pane;
  bool selected = false;
  bool selectable = true;
  bool visible = true;

 protected:
  // Where a value pair lies on the pane, in pixels from its top left.
  float PixelX(float value) const;
  float PixelY(float value) const;
};

// Edges included; a rectangle without width or height holds no point.
bool HitRectContains(const Rect& rect, const Point& point);

// Told of a handle's moves; the two further arguments are always 0.
class GraphControlPointListener {
 public:
  virtual ~GraphControlPointListener() = 0;
  virtual void ControlPointMoved(GraphControlPoint* /*handle*/, std::int32_t, std::int32_t) {}
};
