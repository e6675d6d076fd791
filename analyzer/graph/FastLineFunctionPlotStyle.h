#pragma once
// The oscilloscope trace: any number of samples reduced to at most two
// vertices per pixel column, which together cover the column's full swing.
// The mapping is linear whatever the axes' modes.

#include <cstdint>
#include <vector>

#include "analyzer/graph/GraphLayers.h"

class FastLineFunctionPlotStyle : public GraphPlotStyle {
 public:
  FastLineFunctionPlotStyle(const Color& color, float width) : color_(color), width_(width) {}
  GraphPlotStyleData* MakeStyleData(GraphPane* pane, GraphData* data) override;
  void Draw(Grandel::DrawingContext& context, GraphPane* pane, GraphData* data, GraphPlotStyleData* styleData) override;

 private:
  Color color_;
  float width_;
  std::vector<float> columns_;
  std::vector<float> rows_;
};
