#pragma once
// The plotting surface of the analysis windows: two axes onto the pane's
// pixels, a list of plots, and in this order a background, ticks, the plots,
// handles and a rubber band; the heavy layers may compose in an opaque
// bitmap first. The background and ticks composed there stay until what
// they are drawn from changes, so a pane whose plots move copies them
// rather than drawing them again. Mouse input drags handles, singly or as a selection, and
// selects them with a rubber band.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "analyzer/framework/View.h"
#include "analyzer/graph/Bmp.h"
#include "analyzer/graph/GraphAxis.h"
#include "analyzer/graph/GraphControlPoint.h"
#include "analyzer/graph/GraphData.h"
#include "analyzer/graph/GraphLayers.h"

struct PlotEntry {
  std::unique_ptr<GraphData> data;
  std::unique_ptr<GraphPlotStyle> style;
  std::unique_ptr<GraphPlotStyleData> styleData;
  bool visible = true;
  // The style changed without a rebuild: its data is not there yet.
  bool stale = false;
};

// Followers of a group drag keep their ratio to the grabbed handle's x, or,
// while that is 0, their difference.
struct SelectionEntry {
  float xRatio = 0;
  float yOffset = 0;
  GraphControlPoint* point = nullptr;
  bool keepsXDifference = false;
  float xOffset = 0;
};

enum MouseMode : std::int32_t { kMouseIdle = 0, kMouseDragHandle = 1, kMouseRubberBand = 2 };

class GraphPane : public Grandel::View {
 public:
  static constexpr std::int32_t kCtrl = 0x1000;
  static constexpr std::int32_t kShift = 0x200;

  explicit GraphPane(GraphPaneListener* listener);
  ~GraphPane() override;

  bool SupportsFeature(int feature) override;
  void Draw(Grandel::DrawingContext& context) override;
  void MouseDown(const Point& point, int modifiers, bool doubleClick) override;
  void MouseDragged(const Point& point, int modifiers) override;
  void MouseUp(int modifiers) override;
  virtual bool MouseOverHandles(const Point& point, std::int32_t argument);
  // The owner's resize: floor, PrepareBitmap, SetSize, RebuildPlots.
  virtual void PrepareBitmap(const Rect& rect);
  virtual void RebuildPlots(const Rect& rect);

  void SetXAxisScale(bool log);
  void SetYAxisScale(bool log);

  // Ownership passes; a data already plotted keeps its entry and the style
  // is deleted.
  void AddPlot(GraphData* data, GraphPlotStyle* style);
  // Without rebuild the old style's data is dropped and the entry draws
  // nothing until it is rebuilt.
  void SetPlotStyle(GraphData* data, GraphPlotStyle* style, bool rebuild);
  void SetPlotVisible(GraphData* data, bool visible);
  // True unless the entry draws just what it drew before, in which case it
  // keeps the style data it had.
  bool RebuildPlot(PlotEntry& entry);
  bool DataChanged(GraphData* data);
  // Redraws only when there are plots.
  void RebuildAllPlots();
  bool UsesBitmap();

  void XValuesToPixels(const float* values, float* pixels, std::uint32_t count);
  void YValuesToPixels(const float* values, float* pixels, std::uint32_t count);
  void XValuesToPixelsExact(const float* values, float* pixels, std::uint32_t count);
  void YValuesToPixelsExact(const float* values, float* pixels, std::uint32_t count);

  // Ownership passes; the old one is deleted. Styles are replaced through
  // these only, so that the bitmap's layers are composed again.
  void SetXTickStyle(GraphTickStyle* style);
  void SetYTickStyle(GraphTickStyle* style);
  void SetBackground(GraphBkgd* newBackground);
  void AppendControlPoint(GraphControlPoint* point) { controlPoints.emplace_back(point); }

  void DeselectAll();
  void CollectSelection();
  void PrepareGroupDrag();

  GraphAxis xAxis;
  GraphAxis yAxis;
  std::vector<float> xTicks;
  std::vector<float> yTicks;
  std::unique_ptr<GraphTickStyle> xTickStyle;
  std::unique_ptr<GraphTickStyle> yTickStyle;
  std::unique_ptr<GraphBkgd> background;
  float pixelWidth = 0.1f;
  float pixelHeight = 0.1f;
  Point bandAnchor;
  Point bandPoint;
  bool redrawOnChange = true;
  bool logRadius = false;
  MouseMode mouseMode = kMouseIdle;
  std::vector<PlotEntry> plots;
  std::unique_ptr<Bmp> bitmap;
  std::vector<std::unique_ptr<GraphControlPoint>> controlPoints;
  GraphControlPoint* grabbed = nullptr;
  Point grabOffset;
  std::vector<SelectionEntry> selection;
  GraphPaneListener* listener;

 private:
  // What the bitmap's background and ticks are drawn from.
  struct StaticLayers {
    std::uint64_t replacements;
    GraphAxis xAxis, yAxis;
    float pixelWidth, pixelHeight;
    std::vector<float> xTicks, yTicks;
    bool xTicksShown, yTicksShown;
    bool operator==(const StaticLayers&) const = default;
  };
  StaticLayers StaticLayersNow() const;

  PlotEntry* EntryOf(GraphData* data);
  void DrawLayers(Grandel::DrawingContext& context);
  void ComposeBitmap(Grandel::DrawingContext& context);
  void DragGrabbed(const Point& point, int modifiers);
  void DragRubberBand(Point point);
  Point ValuesAt(const Point& pixel) const;

  // Counts replaced styles and bitmaps.
  std::uint64_t replacements_ = 0;
  // What the bitmap holds, when it holds only the background and ticks.
  std::optional<StaticLayers> composed_;
};
