#pragma once
// Curves through a point set mapped point by point through the axes (so
// log axes are honoured): polylines, pixel-centred polylines, and the area
// between a curve and a base level.

#include <vector>

#include "analyzer/graph/GraphLayers.h"
#include "analyzer/graph/StrokePicture.h"

class LinePlotStyle : public GraphPlotStyle {
 public:
  // With clip, rows are held a pen width beyond the vertical axis's range.
  LinePlotStyle(const Color& color, float width, bool clip) : color_(color), width_(width), clip_(clip) {}
  GraphPlotStyleData* MakeStyleData(GraphPane* pane, GraphData* data) override;
  void Draw(Grandel::DrawingContext& context, GraphPane* pane, GraphData* data, GraphPlotStyleData* styleData) override;

 protected:
  // The points in pixels, in order (a coordinate may be NaN).
  void MapPoints(GraphPane& pane, const GraphData& data, bool pixelCentred, std::vector<Point>& points) const;
  void BuildPolyline(GraphPane& pane, const GraphData& data, bool pixelCentred, Grandel::Path& path) const;
  void Stroke(Grandel::DrawingContext& context, const Grandel::Path& path) const;
  const Color& GetColor() const { return color_; }
  float Width() const { return width_; }

 private:
  Color color_;
  float width_;
  bool clip_;
};

// Maps the points at every paint and prepares no style data. The stroke is
// rasterised by the kit into a picture of the pane: for a curve that swings
// in every column that costs a fraction of the renderer's scan conversion.
class LinePlotStyleNoPrecompute : public LinePlotStyle {
 public:
  using LinePlotStyle::LinePlotStyle;
  GraphPlotStyleData* MakeStyleData(GraphPane*, GraphData*) override { return nullptr; }
  void Draw(Grandel::DrawingContext& context, GraphPane* pane, GraphData* data, GraphPlotStyleData* styleData) override;

 private:
  std::vector<Point> points_;
  StrokePicture picture_;
};

// Every point on a pixel centre, so lines stay one pixel sharp.
class StraightLinePlotStyle : public LinePlotStyle {
 public:
  using LinePlotStyle::LinePlotStyle;
  GraphPlotStyleData* MakeStyleData(GraphPane* pane, GraphData* data) override;
};

class FilledToYPlotStyle : public GraphPlotStyle {
 public:
  FilledToYPlotStyle(const Color& color, float baseLevel) : color_(color), baseLevel_(baseLevel) {}
  GraphPlotStyleData* MakeStyleData(GraphPane* pane, GraphData* data) override;
  void Draw(Grandel::DrawingContext& context, GraphPane* pane, GraphData* data, GraphPlotStyleData* styleData) override;

 private:
  Color color_;
  float baseLevel_;
};

// The pixel column and row of a value on the pane's axes.
float ColumnOf(const GraphPane& pane, float value);
float RowOf(const GraphPane& pane, float value);
