#pragma once
// What a plot style draws for a point set it prepares, on a clear surface,
// pixel by pixel row by row.

#include <memory>
#include <vector>

#include "analyzer/framework/tests/DrawingTesting.h"
#include "analyzer/graph/GraphData.h"
#include "analyzer/graph/GraphLayers.h"
#include "analyzer/graph/GraphPane.h"

namespace graphtesting {

inline std::vector<Gdiplus::ARGB> PreparedAndDrawn(GraphPlotStyle& style, GraphPane& pane, GraphData& data, int width,
                                                   int height) {
  std::unique_ptr<GraphPlotStyleData> prepared(style.MakeStyleData(&pane, &data));
  Grandel::testing::TestSurface surface(width, height);
  Grandel::DrawingContext context;
  context.SetGraphics(surface.graphics());
  style.Draw(context, &pane, &data, prepared.get());
  std::vector<Gdiplus::ARGB> pixels;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) pixels.push_back(surface.Pixel(x, y));
  }
  return pixels;
}

}  // namespace graphtesting
