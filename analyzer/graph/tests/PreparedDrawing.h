#pragma once
// What a plot style draws for a point set it prepares, on a clear surface,
// pixel by pixel row by row; and the bytes it draws over opaque backdrops,
// folded into a digest.

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

#include "analyzer/framework/tests/DrawingTesting.h"
#include "analyzer/graph/GraphData.h"
#include "analyzer/graph/GraphLayers.h"
#include "analyzer/graph/GraphPane.h"

namespace graphtesting {

// The style's preparation of `data`, again and again while a line style
// still builds its picture, as its view would prepare it block by block.
template <typename Style>
std::unique_ptr<GraphPlotStyleData> PreparedWhole(Style& style, GraphPane& pane, GraphData& data) {
  std::unique_ptr<GraphPlotStyleData> prepared(style.MakeStyleData(&pane, &data));
  if constexpr (requires { style.Building(); }) {
    while (style.Building()) prepared.reset(style.MakeStyleData(&pane, &data));
  }
  return prepared;
}

template <typename Style>
std::vector<Gdiplus::ARGB> PreparedAndDrawn(Style& style, GraphPane& pane, GraphData& data, int width, int height) {
  std::unique_ptr<GraphPlotStyleData> prepared = PreparedWhole(style, pane, data);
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

// The pane of a moving picture at its `preparation`: 300 x 200, grown to
// 340 x 200 from the eighth on, as a window resized by its user. Answers its
// size in whole pixels.
struct PixelSize {
  int width, height;
};

inline PixelSize PrepareGrowingPane(GraphPane& pane, int preparation) {
  const PixelSize size{preparation < 8 ? 300 : 340, 200};
  pane.PrepareBitmap({0, 0, static_cast<float>(size.width), static_cast<float>(size.height)});
  pane.SetSize(static_cast<float>(size.width), static_cast<float>(size.height));
  return size;
}

// The start of an FNV-1a digest.
inline constexpr std::uint64_t kDigestStart = 14695981039346656037ull;

// Folds into `digest` what the style draws of `prepared` over black and over
// white (which together tell every pixel's colour and alpha), at each of the
// context's `alphas` in turn.
inline std::uint64_t FoldDrawn(std::uint64_t digest, GraphPlotStyle& style, GraphPane& pane, GraphData& data,
                               GraphPlotStyleData& prepared, int width, int height,
                               std::initializer_list<float> alphas = {1.0f}) {
  for (const Color& backdrop : {Color{0, 0, 0, 1}, Color{1, 1, 1, 1}}) {
    for (const float alpha : alphas) {
      Grandel::testing::TestSurface surface(width, height);
      Grandel::DrawingContext context;
      context.SetGraphics(surface.graphics());
      context.FillRect({0, 0, static_cast<float>(width), static_cast<float>(height)}, backdrop);
      context.SetAlpha(alpha);
      style.Draw(context, &pane, &data, &prepared);
      for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) digest = (digest ^ surface.Pixel(x, y)) * 1099511628211ull;
      }
    }
  }
  return digest;
}

}  // namespace graphtesting
