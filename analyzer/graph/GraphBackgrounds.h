#pragma once
// The bottom layer of a graph pane: nothing, a solid fill, or a solid fill of
// the pane's bitmap (composed there with a bitmap grid in one blit).

#include "analyzer/graph/GraphLayers.h"

class TransparentGraphBkgd : public GraphBkgd {
 public:
  void Draw(GraphPane*, Grandel::DrawingContext&) override {}
};

class SolidGraphBkgd : public GraphBkgd {
 public:
  explicit SolidGraphBkgd(const Color& color) : color_(color) {}
  bool IsTransparent() override { return false; }
  void Draw(GraphPane* pane, Grandel::DrawingContext& context) override;

 private:
  Color color_;
};

class SolidGraphBitmapBkgd : public GraphBkgd {
 public:
  explicit SolidGraphBitmapBkgd(const Color& color) : color_(color) {}
  bool IsTransparent() override { return false; }
  bool UsesBitmap() override { return true; }
  // Opaque black is a plain zero fill.
  void DrawIntoBitmap(GraphPane* pane, Bmp* bitmap) override;
  void Draw(GraphPane*, Grandel::DrawingContext&) override {}

 private:
  Color color_;
};
