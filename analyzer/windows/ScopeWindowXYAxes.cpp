// The XY scope's axes: the axis groups' fields and the tick labels beside
// and under the figure.

#include <cmath>

#include "analyzer/graph/GraphPane.h"
#include "analyzer/windows/ScopeWindowXY.h"

namespace {

constexpr float kLabelSpacing = 40;
constexpr float kVerticalLabelGap = 42;

// Zero, negative, infinite and NaN zooms are refused. BuildAxisGroups takes zoom as 2 divided by
// the span, so a zoom of zero would match no finite span.
bool IsZoom(float value) { return std::isfinite(value) && value > 0; }

}  // namespace

bool ScopeWindowXY::ZoomX(float value) {
  // Zoom and position describe the same axis as minimum and maximum. An edit to one pair therefore
  // rewrites the other pair's fields from the view, while the pair being edited is left alone.
  if (!IsZoom(value)) return false;
  view_.SetXZoom(value);
  RefreshHorizontalLimits();
  LayoutXAxisLabels();
  return true;
}

bool ScopeWindowXY::ZoomY(float value) {
  if (!IsZoom(value)) return false;
  view_.SetYZoom(value);
  RefreshVerticalLimits();
  LayoutYAxisLabels();
  return true;
}

bool ScopeWindowXY::MoveX(float value) {
  if (!std::isfinite(value)) return false;
  view_.SetXOffset(value);
  RefreshHorizontalLimits();
  LayoutXAxisLabels();
  return true;
}

bool ScopeWindowXY::MoveY(float value) {
  if (!std::isfinite(value)) return false;
  view_.SetYOffset(value);
  RefreshVerticalLimits();
  LayoutYAxisLabels();
  return true;
}

bool ScopeWindowXY::LimitX(bool minimum, float value) {
  // The new limit must stay more than kAxisGap from the opposite one: with a maximum of 1, a
  // minimum of 0.9 passes and 0.9995 is refused. The negated comparisons also refuse NaN.
  if (minimum ? !(value < view_.GetXMax() - kAxisGap) : !(value > view_.GetXMin() + kAxisGap)) return false;
  minimum ? view_.SetXMin(value) : view_.SetXMax(value);
  RefreshHorizontalZoomPosition();
  LayoutXAxisLabels();
  return true;
}

bool ScopeWindowXY::LimitY(bool minimum, float value) {
  // The same rule as LimitX, measured against the vertical limits.
  if (minimum ? !(value < view_.GetYMax() - kAxisGap) : !(value > view_.GetYMin() + kAxisGap)) return false;
  minimum ? view_.SetYMin(value) : view_.SetYMax(value);
  RefreshVerticalZoomPosition();
  LayoutYAxisLabels();
  return true;
}

void ScopeWindowXY::RefreshHorizontalLimits() {
  // Read back from the view, so the fields show the limits it now holds.
  horizontal_.Minimum().SetValue(view_.GetXMin());
  horizontal_.Maximum().SetValue(view_.GetXMax());
}

void ScopeWindowXY::RefreshHorizontalZoomPosition() {
  horizontal_.Zoom().SetValue(view_.GetXZoom());
  horizontal_.Position().SetValue(view_.GetXOffset());
}

void ScopeWindowXY::RefreshVerticalLimits() {
  vertical_.Minimum().SetValue(view_.GetYMin());
  vertical_.Maximum().SetValue(view_.GetYMax());
}

void ScopeWindowXY::RefreshVerticalZoomPosition() {
  vertical_.Zoom().SetValue(view_.GetYZoom());
  vertical_.Position().SetValue(view_.GetYOffset());
}

void ScopeWindowXY::LayoutXAxisLabels() {
  const GraphPane& pane = *view_.Pane();
  const Rect frame = view_.GetFrame();
  // A view 410 pixels wide has room for 10 labels. The clamp keeps a negative width from reaching
  // the unsigned cast.
  const auto maxCount = static_cast<std::uint32_t>(std::max(0.0f, frame.width / kLabelSpacing));
  horizontalLabels_ = MakeXYAxisLabels(pane.xAxis, pane.GetSize().width, maxCount, false);
  for (std::size_t i = 0; i < horizontalLabels_.size(); ++i) {
    TextView& view = horizontalLabelViews_.At(*this, i);
    // Centres the text on its tick and rounds to half pixels: 100.3 doubles to 200.6, rounds to
    // 201 and gives 100.5.
    const float x = std::round((frame.x + horizontalLabels_[i].position - AxisLabelViews::kBelowSize.width / 2) * 2) / 2;
    view.SetPosition(x, BottomEdge(frame));
    view.SetText(horizontalLabels_[i].text);
    view.SetVisible(true);
  }
  // Label views are reused by index, so those left from a longer list must be hidden.
  horizontalLabelViews_.HideFrom(horizontalLabels_.size());
  view_.SetXTicks(GridPositions(horizontalLabels_));
}

void ScopeWindowXY::LayoutYAxisLabels() {
  const GraphPane& pane = *view_.Pane();
  const Rect frame = view_.GetFrame();
  const Rect paneFrame = pane.GetFrame();
  const auto maxCount = static_cast<std::uint32_t>(std::max(0.0f, paneFrame.height / kLabelSpacing));
  verticalLabels_ = MakeXYAxisLabels(pane.yAxis, paneFrame.height, maxCount, true);
  const float paneTop = frame.y + paneFrame.y;
  const float paneBottom = paneTop + paneFrame.height;
  for (std::size_t i = 0; i < verticalLabels_.size(); ++i) {
    TextView& view = verticalLabelViews_.At(*this, i);
    const float y = std::round(frame.y + verticalLabels_[i].position - AxisLabelViews::kLeftSize.height / 2);
    view.SetPosition(frame.x - kVerticalLabelGap, y);
    view.SetText(verticalLabels_[i].text);
    // A label reaching past either end of the pane is hidden, but it stays in the list that
    // GridPositions receives below.
    view.SetVisible(y >= paneTop && y + AxisLabelViews::kLeftSize.height <= paneBottom);
  }
  verticalLabelViews_.HideFrom(verticalLabels_.size());
  view_.SetYTicks(GridPositions(verticalLabels_));
}
