#pragma once
// The graph-pane chores both scope views share: a black pane attached to
// its view, axis ranges, the kit's steps for a new frame, and the straight
// two-point lines of their overlays.

#include <memory>
#include <vector>

#include "analyzer/framework/Geometry.h"

namespace Grandel {
class View;
}
class GraphData;
class GraphPane;
struct GraphAxis;

inline constexpr Color kScopeBackground{0, 0, 0, 1};
inline constexpr float kScopeLineWidth = 1.0f;

// The zero lines at the window's axes brightness (0 to 1), and the grid
// fainter.
Color ScopeAxesColor(float brightness);
Color ScopeGridColor(float brightness);

// Shown at (0, 0) of its parent, without a listener, on a black bitmap.
std::unique_ptr<GraphPane> MakeScopePane(Grandel::View& parent);
void SetAxisRange(GraphAxis& axis, float minimum, float maximum);
float AxisCentre(const GraphAxis& axis);
// The axis keeps its span, centred on `centre`.
void CentreAxisOn(GraphAxis& axis, float centre);
// The axis keeps its centre and spans 2 / zoom.
void ZoomAxis(GraphAxis& axis, float zoom);
float AxisZoom(const GraphAxis& axis);
// A new bitmap of the frame's size, the frame, and every plot rebuilt.
void FrameScopePane(GraphPane& pane, const Rect& frame);
// The grid both scope views start with: every 100 samples near the trigger
// point, then every 1000; levels every 0.25 of full scale.
std::vector<float> DefaultTimeTicks();
std::vector<float> DefaultLevelTicks();
// Owned by the caller until a pane adopts it.
GraphData* MakeLine(const Point& from, const Point& to);
