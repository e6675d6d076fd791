/*
 * Maps graph data to pane pixels and strokes or fills the resulting path. Most styles build the
 * path once in MakeStyleData and only paint it in Draw; LinePlotStyleNoPrecompute maps the points
 * afresh at each draw. Points enter these paths through Polyline, which clamps far coordinates and
 * drops those that are NaN.
 */
#include "analyzer/graph/CurvePlotStyles.h"

#include <cmath>

#include "analyzer/graph/GraphPane.h"
#include "analyzer/graph/PlotStyleData.h"

bool PathCoordinate(float value, float* coordinate) {
  if (std::isnan(value)) return false;
  *coordinate = value < -kFarthestPixel ? -kFarthestPixel : (value > kFarthestPixel ? kFarthestPixel : value);
  return true;
}

bool Polyline::Add(float x, float y) {
  Point point;
  // A refused point leaves no gap: the next accepted one is joined to the last by a straight line.
  if (!PathCoordinate(x, &point.x) || !PathCoordinate(y, &point.y)) return false;
  if (started_) {
    path_.LineTo(point);
  } else {
    path_.MoveTo(point);
    started_ = true;
  }
  return true;
}

void PolylinePlotStyleData::Add(float x, float y) {
  // Keeps the coordinates as given, before clamping. NaN never gets in, which matters because NaN
  // is unequal even to itself and would make DrawsSameAs fail on identical data.
  if (polyline_.Add(x, y)) points_.push_back({x, y});
}

bool PolylinePlotStyleData::DrawsSameAs(const GraphPlotStyleData& other) const {
  const auto* polyline = dynamic_cast<const PolylinePlotStyleData*>(&other);
  return polyline != nullptr && polyline->points_ == points_;
}

namespace {

// Rounds to the nearest half pixel, then takes the centre of that column: 3.7 becomes 3.5, while
// 3.8 rounds to 4 and becomes 4.5.
float CentredColumn(float x) { return static_cast<float>(std::floor(std::round(2.0f * x) * 0.5f) + 0.5); }

}  // namespace

float ColumnOf(const GraphPane& pane, float value) { return pane.pixelWidth * pane.xAxis.Normalize(value); }

// Rows count downwards while the axis counts upwards: a normalised 0.75 in a pane 200 pixels high
// gives row 50.
float RowOf(const GraphPane& pane, float value) { return pane.pixelHeight * (1 - pane.yAxis.Normalize(value)); }

void LinePlotStyle::MapPoints(GraphPane& pane, const GraphData& data, bool pixelCentred,
                              std::vector<Point>& points) const {
  // The limits lie one line width outside the axis range, so a clamped stretch of the line runs
  // beyond the edge instead of along it.
  const float top = clip_ ? RowOf(pane, pane.yAxis.max) - width_ : -kFarthestPixel;
  const float bottom = clip_ ? RowOf(pane, pane.yAxis.min) + width_ : kFarthestPixel;
  points.clear();
  points.reserve(data.count);
  for (std::uint32_t i = 0; i < data.count; ++i) {
    float x = ColumnOf(pane, data.x[i]);
    float y = RowOf(pane, data.y[i]);
    if (y < top) {
      // The negated test below also catches NaN, so a level that is not a number is placed at the
      // bottom limit and not dropped.
      y = top;
    } else if (!(y <= bottom)) {
      y = bottom;
    }
    if (pixelCentred) {
      x = CentredColumn(x);
      y = std::floor(y) + 0.5f;
    }
    points.push_back({x, y});
  }
}

void LinePlotStyle::BuildPolyline(GraphPane& pane, const GraphData& data, bool pixelCentred,
                                  Grandel::Path& path) const {
  std::vector<Point> points;
  MapPoints(pane, data, pixelCentred, points);
  Polyline line(path);
  for (const Point& point : points) line.Add(point.x, point.y);
}

void LinePlotStyle::Stroke(Grandel::DrawingContext& context, const Grandel::Path& path) const {
  context.StrokePath(path, color_, width_);
}

GraphPlotStyleData* LinePlotStyle::MakeStyleData(GraphPane* pane, GraphData* data) {
  auto styleData = std::make_unique<CGPathPlotStyleData>();
  BuildPolyline(*pane, *data, false, styleData->path);
  // Ownership passes to the caller through the raw pointer.
  return styleData.release();
}

void LinePlotStyle::Draw(Grandel::DrawingContext& context, GraphPane*, GraphData*, GraphPlotStyleData* styleData) {
  // Null or another kind of style data draws nothing.
  if (auto* prepared = dynamic_cast<CGPathPlotStyleData*>(styleData)) Stroke(context, prepared->path);
}

void LinePlotStyleNoPrecompute::Draw(Grandel::DrawingContext& context, GraphPane* pane, GraphData* data,
                                     GraphPlotStyleData*) {
  MapPoints(*pane, *data, false, points_);
  picture_.Paint(points_, Width(), GetColor(), pane->GetSize());
  picture_.Draw(context);
}

GraphPlotStyleData* StraightLinePlotStyle::MakeStyleData(GraphPane* pane, GraphData* data) {
  auto styleData = std::make_unique<CGPathPlotStyleData>();
  BuildPolyline(*pane, *data, true, styleData->path);
  return styleData.release();
}

GraphPlotStyleData* FilledToYPlotStyle::MakeStyleData(GraphPane* pane, GraphData* data) {
  auto styleData = std::make_unique<CGPathPlotStyleData>();
  // Without points, x[0] and x[count - 1] below would read outside the data; the empty path fills
  // nothing.
  if (data->count == 0) return styleData.release();
  Polyline area(styleData->path);
  const float base = RowOf(*pane, baseLevel_);
  // The outline starts on the base level under the first point, follows the curve and returns to
  // the base under the last, so closing it runs along the base.
  area.Add(ColumnOf(*pane, data->x[0]), base);
  for (std::uint32_t i = 0; i < data->count; ++i) area.Add(ColumnOf(*pane, data->x[i]), RowOf(*pane, data->y[i]));
  area.Add(ColumnOf(*pane, data->x[data->count - 1]), base);
  styleData->path.CloseFigure();
  return styleData.release();
}

void FilledToYPlotStyle::Draw(Grandel::DrawingContext& context, GraphPane*, GraphData*, GraphPlotStyleData* styleData) {
  if (auto* prepared = dynamic_cast<CGPathPlotStyleData*>(styleData)) context.FillPath(prepared->path, color_);
}
