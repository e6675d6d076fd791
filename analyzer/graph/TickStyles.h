#pragma once
// Tick styles: grid lines across the plot area, short marks across the
// other axis's zero, or one-pixel grid lines written into the pane's bitmap.
// Every tick sits on a pixel centre and is drawn only strictly inside the
// plot area along its own axis.

#include "analyzer/graph/GraphLayers.h"

class ColoredTickStyle : public GraphTickStyle {
 public:
  ColoredTickStyle(const Color& color, float lineWidth) : color(color), lineWidth(lineWidth) {}

  Color color;
  float lineWidth;
};

class FullLineTickStyle : public ColoredTickStyle {
 public:
  explicit FullLineTickStyle(const Color& color, float lineWidth = 1.0f) : ColoredTickStyle(color, lineWidth) {}
  void DrawXTicks(GraphPane* pane, const std::vector<float>& ticks, Grandel::DrawingContext& context) override;
  void DrawYTicks(GraphPane* pane, const std::vector<float>& ticks, Grandel::DrawingContext& context) override;
};

class ShortTickStyle : public ColoredTickStyle {
 public:
  explicit ShortTickStyle(const Color& color, float lineWidth = 1.0f, float halfLength = 5.0f)
      : ColoredTickStyle(color, lineWidth), halfLength(halfLength) {}
  void DrawXTicks(GraphPane* pane, const std::vector<float>& ticks, Grandel::DrawingContext& context) override;
  void DrawYTicks(GraphPane* pane, const std::vector<float>& ticks, Grandel::DrawingContext& context) override;

  float halfLength;
};

class FullLineTickBitmapStyle : public ColoredTickStyle {
 public:
  explicit FullLineTickBitmapStyle(const Color& color, float lineWidth = 1.0f) : ColoredTickStyle(color, lineWidth) {}
  bool UsesBitmap() override { return true; }
  void DrawXTicks(GraphPane*, const std::vector<float>&, Grandel::DrawingContext&) override {}
  void DrawYTicks(GraphPane*, const std::vector<float>&, Grandel::DrawingContext&) override {}
  void DrawXTicksIntoBitmap(GraphPane* pane, const std::vector<float>& ticks, Bmp* bitmap) override;
  void DrawYTicksIntoBitmap(GraphPane* pane, const std::vector<float>& ticks, Bmp* bitmap) override;
};

// The pixel centre of a value on the pane's horizontal or vertical axis.
float TickColumn(const GraphPane& pane, float value);
float TickRow(const GraphPane& pane, float value);
