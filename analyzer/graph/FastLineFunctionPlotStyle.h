#pragma once
// The oscilloscope trace: any number of samples reduced to at most two
// vertices per pixel column, which together cover the column's full swing.
// The mapping is linear whatever the axes' modes. The stroke is rasterised
// once per new polyline into a picture of the pane that every paint copies.

#include <cstdint>
#include <vector>

#include "analyzer/graph/GraphLayers.h"
#include "analyzer/graph/StrokePicture.h"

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
  StrokePicture picture_;
  // The polyline the picture shows, by the number its preparation got.
  std::uint64_t pictured_ = 0;
  std::uint64_t prepared_ = 0;
};
