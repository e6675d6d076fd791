/*
 * Builds panes, lines and tick lists, and rewrites axis ranges from a centre and a half span. The
 * functions keep no state between calls: each works on the pane, axis or numbers passed in, so the
 * caller must apply a change to both panes itself.
 */
#include "analyzer/windows/ScopePanes.h"

#include "analyzer/graph/GraphAxis.h"
#include "analyzer/graph/GraphBackgrounds.h"
#include "analyzer/graph/GraphData.h"
#include "analyzer/graph/GraphPane.h"

namespace {

constexpr float kGridAlpha = 0.3f;

}  // namespace

Color ScopeAxesColor(float brightness) { return {1, 1, 1, brightness}; }

Color ScopeGridColor(float brightness) { return {1, 1, 1, kGridAlpha * brightness}; }

std::unique_ptr<GraphPane> MakeScopePane(Grandel::View& parent) {
  auto pane = std::make_unique<GraphPane>(nullptr);
  pane->SetBackground(new SolidGraphBitmapBkgd(kScopeBackground));
  pane->AttachTo(parent, 0, 0);
  pane->SetVisible(true);
  return pane;
}

void SetAxisRange(GraphAxis& axis, float minimum, float maximum) {
  axis.SetMinimum(minimum);
  axis.SetMaximum(maximum);
}

// Half the span is added to the minimum: -1000 to 3000 gives 1000.
float AxisCentre(const GraphAxis& axis) { return (axis.max - axis.min) * 0.5f + axis.min; }

void CentreAxisOn(GraphAxis& axis, float centre) {
  const float halfSpan = (axis.max - axis.min) / 2;
  SetAxisRange(axis, centre - halfSpan, centre + halfSpan);
}

// With centre 0.5 and zoom 4 the axis runs from 0.25 to 0.75, and AxisZoom reads 4 back. Zoom must
// not be 0, as it is a divisor.
void ZoomAxis(GraphAxis& axis, float zoom) {
  const float centre = AxisCentre(axis);
  SetAxisRange(axis, centre - 1 / zoom, centre + 1 / zoom);
}

float AxisZoom(const GraphAxis& axis) { return 2 / (axis.max - axis.min); }

void FrameScopePane(GraphPane& pane, const Rect& frame) {
  pane.PrepareBitmap(frame);
  pane.SetPosition(frame.x, frame.y);
  pane.SetSize(frame.width, frame.height);
  pane.RebuildAllPlots();
}

GraphData* MakeLine(const Point& from, const Point& to) {
  auto* line = new GraphData;
  line->Resize(2, 2);
  line->x[0] = from.x;
  line->y[0] = from.y;
  line->x[1] = to.x;
  line->y[1] = to.y;
  return line;
}

// The list is 19 fine ticks followed by 89 coarse ones, so it is not sorted and holds 0 twice.
std::vector<float> DefaultTimeTicks() {
  std::vector<float> ticks;
  for (int t = -900; t <= 900; t += 100) ticks.push_back(static_cast<float>(t));
  for (int t = -44000; t <= 44000; t += 1000) ticks.push_back(static_cast<float>(t));
  return ticks;
}

std::vector<float> DefaultLevelTicks() {
  std::vector<float> ticks;
  for (int quarter = -4; quarter <= 4; ++quarter) ticks.push_back(0.25f * static_cast<float>(quarter));
  return ticks;
}
