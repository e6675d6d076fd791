#pragma once
// Curves through a point set mapped point by point through the axes (so
// log axes are honoured): polylines, pixel-centred polylines, and the area
// between a curve and a base level.

#include "analyzer/graph/GraphLayers.h"

class LinePlotStyle : public GraphPlotStyle {
 public:
  // With clip, rows are held a pen width beyond the vertical axis's range.
  LinePlotStyle(const Color& color, float width, bool clip) : color_(color), width_(width), clip_(clip) {}
  GraphPlotStyleData* MakeStyleData(GraphPane* pane, GraphData* data) override;
  void Draw(Grandel::DrawingContext& context, GraphPane* pane, GraphData* data, GraphPlotStyleData* styleData) override;

 protected:
  void BuildPolyline(GraphPane& pane, const GraphData& data, bool pixelCentred, Grandel::Path& path) const;
  void Stroke(Grandel::DrawingContext& context, const Grandel::Path& path) const;

 private:
  Color color_;
  float width_;
  bool clip_;
};

// Builds the polyline at every paint and keeps nothing.
class LinePlotStyleNoPrecompute : public LinePlotStyle {
 public:
  using LinePlotStyle::LinePlotStyle;
  GraphPlotStyleData* MakeStyleData(GraphPane*, GraphData*) override { return nullptr; }
  void Draw(Grandel::DrawingContext& context, GraphPane* pane, GraphData* data, GraphPlotStyleData* styleData) override;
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
