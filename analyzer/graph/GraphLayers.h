#pragma once
// What a graph pane draws and whom it tells: backgrounds, tick styles and
// plot styles (drawn directly, or into the pane's bitmap when they say they
// use it), and the owner's listener.

#include <vector>

#include "analyzer/framework/DrawingContext.h"

class Bmp;
class GraphControlPoint;
class GraphData;
class GraphPane;

class GraphBkgd {
 public:
  virtual ~GraphBkgd() = default;
  virtual bool IsTransparent() { return true; }
  virtual bool UsesBitmap() { return false; }
  virtual void DrawIntoBitmap(GraphPane*, Bmp*) {}
  virtual void Draw(GraphPane* pane, Grandel::DrawingContext& context) = 0;
};

class GraphTickStyle {
 public:
  virtual ~GraphTickStyle() = default;
  virtual bool UsesBitmap() { return false; }
  virtual void DrawXTicks(GraphPane* pane, const std::vector<float>& ticks, Grandel::DrawingContext& context) = 0;
  virtual void DrawYTicks(GraphPane* pane, const std::vector<float>& ticks, Grandel::DrawingContext& context) = 0;
  virtual void DrawXTicksIntoBitmap(GraphPane*, const std::vector<float>&, Bmp*) {}
  virtual void DrawYTicksIntoBitmap(GraphPane*, const std::vector<float>&, Bmp*) {}

  bool visible = true;
};

// Whatever a style prepared from a point set.
class GraphPlotStyleData {
 public:
  virtual ~GraphPlotStyleData() = default;
  // True only when this draws exactly what `other` drew, so that a rebuild
  // from unchanged data repaints nothing; data that cannot tell says false.
  virtual bool DrawsSameAs(const GraphPlotStyleData& /*other*/) const { return false; }
};

class GraphPlotStyle {
 public:
  virtual ~GraphPlotStyle() = default;
  virtual GraphPlotStyleData* MakeStyleData(GraphPane* pane, GraphData* data) = 0;
  virtual void DrawIntoBitmap(Bmp*, GraphPane*, GraphData*, GraphPlotStyleData*) {}
  virtual void Draw(Grandel::DrawingContext& context, GraphPane* pane, GraphData* data,
                    GraphPlotStyleData* styleData) = 0;
  virtual bool UsesBitmap() { return false; }
};

class GraphPaneListener {
 public:
  virtual void ControlPointSelected(int selectedCount, GraphControlPoint* grabbed) = 0;
  virtual void PaneEvent(int /*modifiers*/, bool /*doubleClick*/) {}

 protected:
  ~GraphPaneListener() = default;
};
