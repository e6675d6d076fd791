/*
 * Draws the plotting surface and turns mouse input into handle moves and selections. When a layer
 * asks for the bitmap, the background and ticks held there are reused while a snapshot of their
 * inputs stays equal; DrawLayers then draws over it. Each plot draws from style data its style
 * made for this pane, so a change of axis or size has to rebuild that data. A press picks a handle
 * drag or a rubber band, drags follow that mode, and a release ends it.
 */
#include "analyzer/graph/GraphPane.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "analyzer/dsp/KernelDispatch.h"
#include "analyzer/framework/Path.h"

namespace {

// Batch changes of the selection redraw once, also when an exception passes.
class RedrawHeld {
 public:
  // Keeps the earlier value rather than assuming true, so a hold taken while redraws are already
  // off leaves them off when it ends.
  explicit RedrawHeld(GraphPane& pane) : pane_(pane), saved_(pane.redrawOnChange) { pane.redrawOnChange = false; }
  ~RedrawHeld() { pane_.redrawOnChange = saved_; }
  RedrawHeld(const RedrawHeld&) = delete;
  RedrawHeld& operator=(const RedrawHeld&) = delete;

 private:
  GraphPane& pane_;
  bool saved_;
};

Point Centre(const Rect& rect) { return {rect.x + rect.width * 0.5f, rect.y + rect.height * 0.5f}; }

}  // namespace

GraphPane::GraphPane(GraphPaneListener* paneListener) : listener(paneListener) {}

GraphPane::~GraphPane() = default;

bool GraphPane::SupportsFeature(int feature) {
  if (feature == Grandel::kFeatureMouseDown) return true;
  if (feature == Grandel::kFeatureResizeNote) return !background || background->IsTransparent();
  return false;
}

// Stale plots count here, though ComposeBitmap passes over them: a pane whose only bitmap plot is
// stale still goes through the bitmap, with background and ticks alone.
bool GraphPane::UsesBitmap() {
  if (background && background->UsesBitmap()) return true;
  if ((xTickStyle && xTickStyle->UsesBitmap()) || (yTickStyle && yTickStyle->UsesBitmap())) return true;
  return std::any_of(plots.begin(), plots.end(),
                     [](const PlotEntry& entry) { return entry.visible && entry.style->UsesBitmap(); });
}

// Values go in by position, in the order of the members of StaticLayers. The counter stands for
// styles and bitmap, as comparing addresses could miss a replacement allocated where the old one
// was.
GraphPane::StaticLayers GraphPane::StaticLayersNow() const {
  return {replacements_,
          xAxis,
          yAxis,
          pixelWidth,
          pixelHeight,
          xTicks,
          yTicks,
          xTickStyle && xTickStyle->visible,
          yTickStyle && yTickStyle->visible};
}

void GraphPane::ComposeBitmap(Grandel::DrawingContext& context) {
  const bool plotsInBitmap = std::any_of(plots.begin(), plots.end(), [](const PlotEntry& entry) {
    return entry.visible && !entry.stale && entry.style->UsesBitmap();
  });
  StaticLayers now = StaticLayersNow();
  // An empty composed_ differs from every snapshot, so the first draw composes.
  if (plotsInBitmap || composed_ != now) {
    if (background) {
      background->DrawIntoBitmap(this, bitmap.get());
    } else if (bitmap->Pixels() != nullptr) {
      std::memset(bitmap->Pixels(), 0, bitmap->ByteCount());
    }
    if (now.xTicksShown) xTickStyle->DrawXTicksIntoBitmap(this, xTicks, bitmap.get());
    if (now.yTicksShown) yTickStyle->DrawYTicksIntoBitmap(this, yTicks, bitmap.get());
    for (PlotEntry& entry : plots) {
      if (entry.visible && !entry.stale) {
        entry.style->DrawIntoBitmap(bitmap.get(), this, entry.data.get(), entry.styleData.get());
      }
    }
    // Plots drawn into the bitmap change with their data: it is composed anew at every draw.
    if (plotsInBitmap) {
      // Forgetting the snapshot also serves the draw after the last such plot is hidden: the
      // layers are composed once more, which removes the plot from the bitmap.
      composed_.reset();
    } else {
      composed_ = std::move(now);
    }
  }
  const Rect bounds = GetBounds();
  bitmap->Draw(context, bounds, bounds);
}

void GraphPane::Draw(Grandel::DrawingContext& context) {
  // The bitmap is null until PrepareBitmap has run; until then the pane is drawn without it.
  if (UsesBitmap() && bitmap) {
    ComposeBitmap(context);
  } else if (background) {
    background->Draw(this, context);
  } else {
    context.FillRect(GetBounds(), {0, 0, 0, 1});
  }
  DrawLayers(context);
}

void GraphPane::DrawLayers(Grandel::DrawingContext& context) {
  if (xTickStyle && xTickStyle->visible) xTickStyle->DrawXTicks(this, xTicks, context);
  if (yTickStyle && yTickStyle->visible) yTickStyle->DrawYTicks(this, yTicks, context);
  // An entry without style data has not been rebuilt since its style changed.
  for (PlotEntry& entry : plots) {
    if (entry.visible && !entry.stale) entry.style->Draw(context, this, entry.data.get(), entry.styleData.get());
  }
  for (bool selectedLayer : {false, true}) {
    for (const auto& point : controlPoints) {
      if (point->visible && point->selected == selectedLayer) point->Draw(context);
    }
  }
  if (mouseMode != kMouseRubberBand) return;
  const Rect band{std::min(bandAnchor.x, bandPoint.x), std::min(bandAnchor.y, bandPoint.y),
                  std::fabs(bandPoint.x - bandAnchor.x), std::fabs(bandPoint.y - bandAnchor.y)};
  context.FillRect(band, {1, 1, 1, 0.1f});
  Grandel::Path outline;
  outline.AddRect(band);
  context.StrokePath(outline, {1, 1, 1, 0.5f}, 0.5f);
}

bool GraphPane::MouseOverHandles(const Point& point, std::int32_t argument) {
  for (auto it = controlPoints.rbegin(); it != controlPoints.rend(); ++it) {
    GraphControlPoint& handle = **it;
    if (handle.visible && handle.HitTest(point) && handle.MouseOver(point, argument)) return true;
  }
  return false;
}

void GraphPane::SetXTickStyle(GraphTickStyle* style) {
  xTickStyle.reset(style);
  ++replacements_;
}

void GraphPane::SetYTickStyle(GraphTickStyle* style) {
  yTickStyle.reset(style);
  ++replacements_;
}

void GraphPane::SetBackground(GraphBkgd* newBackground) {
  background.reset(newBackground);
  ++replacements_;
}

// The kept size has a floor of 0.1, so that ValuesAt never divides by zero. A width of 200.7 gives
// pixelWidth 200.7 and a bitmap of 200 columns.
void GraphPane::PrepareBitmap(const Rect& rect) {
  pixelWidth = std::max(rect.width, 0.1f);
  pixelHeight = std::max(rect.height, 0.1f);
  auto wholePixels = [](float size) { return size >= 1 ? static_cast<std::uint32_t>(size) : 0u; };
  bitmap.reset();
  bitmap = std::make_unique<Bmp>(wholePixels(rect.width), wholePixels(rect.height), true);
  // The new bitmap holds no layers yet. When its size is the same as before, only this count tells
  // the snapshots apart.
  ++replacements_;
}

// The rectangle is unused: the conversions to pixels read GetSize, so SetSize must come before
// this.
void GraphPane::RebuildPlots(const Rect&) { RebuildAllPlots(); }

void GraphPane::SetXAxisScale(bool log) {
  xAxis.SetLog(log);
  RebuildAllPlots();
}

void GraphPane::SetYAxisScale(bool log) {
  yAxis.SetLog(log);
  RebuildAllPlots();
}

PlotEntry* GraphPane::EntryOf(GraphData* data) {
  for (PlotEntry& entry : plots) {
    if (entry.data.get() == data) return &entry;
  }
  return nullptr;
}

// Owns the style first, so that the early return for data already plotted deletes it. A new plot
// is drawn over the earlier ones.
void GraphPane::AddPlot(GraphData* data, GraphPlotStyle* style) {
  std::unique_ptr<GraphPlotStyle> owned(style);
  if (EntryOf(data) != nullptr) return;
  PlotEntry entry;
  entry.data.reset(data);
  entry.styleData.reset(owned->MakeStyleData(this, data));
  entry.style = std::move(owned);
  plots.push_back(std::move(entry));
}

void GraphPane::SetPlotStyle(GraphData* data, GraphPlotStyle* style, bool rebuild) {
  std::unique_ptr<GraphPlotStyle> owned(style);
  PlotEntry* entry = EntryOf(data);
  if (entry == nullptr) return;
  // The old style's data would be read by the new style as its own.
  entry->styleData.reset();
  entry->style = std::move(owned);
  // Makes both draw loops skip the entry, whose new style would otherwise be handed null style
  // data.
  entry->stale = true;
  if (rebuild) RebuildPlot(*entry);
}

// Hiding keeps the style data for the next showing. A rebuild while hidden drops it, as after
// DataChanged, and then it is made here. No redraw is asked for.
void GraphPane::SetPlotVisible(GraphData* data, bool visible) {
  PlotEntry* entry = EntryOf(data);
  if (entry == nullptr) return;
  entry->visible = visible;
  if (visible && (!entry->styleData || entry->stale)) RebuildPlot(*entry);
}

// Holds the old style data until the new is made, as DrawsSameAs needs both. A stale entry has
// nothing to compare and a hidden one ends without style data; both answer true.
bool GraphPane::RebuildPlot(PlotEntry& entry) {
  std::unique_ptr<GraphPlotStyleData> before = entry.stale ? nullptr : std::move(entry.styleData);
  entry.styleData.reset();
  entry.stale = false;
  if (entry.visible) entry.styleData.reset(entry.style->MakeStyleData(this, entry.data.get()));
  if (!before || !entry.styleData || !entry.styleData->DrawsSameAs(*before)) return true;
  // The data drawn stays the one already shown.
  entry.styleData = std::move(before);
  return false;
}

// Leaves the redraw to the caller, who learns from the answer whether it is needed. Data not in
// the list answers false.
bool GraphPane::DataChanged(GraphData* data) {
  PlotEntry* entry = EntryOf(data);
  return entry != nullptr && RebuildPlot(*entry);
}

void GraphPane::RebuildAllPlots() {
  for (PlotEntry& entry : plots) RebuildPlot(entry);
  if (!plots.empty()) Invalidate();
}

// With scale 0.5, offset 0.25 and width 200.7, cut to 200, a value of 1 lands at 100 + 50 = 150.
// No logarithm is taken here, even when the axis is set to log.
void GraphPane::XValuesToPixels(const float* values, float* pixels, std::uint32_t count) {
  if (count == 0) return;
  const float width = std::trunc(GetSize().width);
  const auto length = static_cast<std::int32_t>(count);
  SignalKernels::VecScale(values, static_cast<float>(xAxis.scale) * width, pixels, length);
  SignalKernels::VecAddConstInPlace(static_cast<float>(xAxis.offset) * width, pixels, length);
}

// Pixel rows grow downwards, so the scale is negated. With scale 0.5, offset 0.25 and height 100,
// a value of 1 gives -50 + 75 = 25, a quarter from the top.
void GraphPane::YValuesToPixels(const float* values, float* pixels, std::uint32_t count) {
  if (count == 0) return;
  const float height = std::trunc(GetSize().height);
  const auto length = static_cast<std::int32_t>(count);
  SignalKernels::VecScale(values, -(static_cast<float>(yAxis.scale) * height), pixels, length);
  SignalKernels::VecAddConstInPlace(height - static_cast<float>(yAxis.offset) * height, pixels, length);
}

void GraphPane::XValuesToPixelsExact(const float* values, float* pixels, std::uint32_t count) {
  const double width = GetSize().width;
  for (std::uint32_t i = 0; i < count; ++i) {
    pixels[i] = static_cast<float>((values[i] * xAxis.scale + xAxis.offset) * width);
  }
}

void GraphPane::YValuesToPixelsExact(const float* values, float* pixels, std::uint32_t count) {
  const double height = GetSize().height;
  for (std::uint32_t i = 0; i < count; ++i) {
    pixels[i] = static_cast<float>((1 - (values[i] * yAxis.scale + yAxis.offset)) * height);
  }
}

// Divides by the size PrepareBitmap kept, while the conversions to pixels read GetSize, so a
// resize must set both. At pixelHeight 200, a pixel y of 50 is the fraction 0.75.
Point GraphPane::ValuesAt(const Point& pixel) const {
  return {xAxis.Denormalize(pixel.x / pixelWidth), yAxis.Denormalize(1 - pixel.y / pixelHeight)};
}

void GraphPane::MouseDown(const Point& point, int modifiers, bool doubleClick) {
  GraphControlPoint* hit = nullptr;
  for (auto it = controlPoints.rbegin(); it != controlPoints.rend() && hit == nullptr; ++it) {
    if ((*it)->visible && (*it)->HitTest(point)) hit = it->get();
  }
  if (hit != nullptr) {
    grabbed = hit;
    mouseMode = kMouseDragHandle;
    const Point centre = Centre(hit->GetHitRect());
    // Keeps the handle from jumping to the pointer: pressed at (103, 58) with its centre at (100,
    // 60), the offset is (3, -2), and each drag takes it off again.
    grabOffset = {point.x - centre.x, point.y - centre.y};
    bandAnchor = point;
    if (!hit->selectable) return;
    hit->DragStarted(modifiers, doubleClick);
    // A press on a handle already selected keeps the group, so that it can be dragged as one.
    if (!hit->selected) {
      DeselectAll();
      hit->SetSelected(true);
    }
    PrepareGroupDrag();
    if (listener != nullptr) listener->ControlPointSelected(static_cast<int>(selection.size()), grabbed);
    return;
  }
  grabbed = nullptr;
  bandPoint = bandAnchor = point;
  mouseMode = kMouseRubberBand;
  DeselectAll();
  // DeselectAll clears only the handles' flags; the list, whose size the listener gets, is brought
  // up to date here.
  CollectSelection();
  if (listener != nullptr) {
    listener->ControlPointSelected(static_cast<int>(selection.size()), nullptr);
    listener->PaneEvent(modifiers, doubleClick);
  }
}

void GraphPane::MouseDragged(const Point& point, int modifiers) {
  if (controlPoints.empty()) {
    mouseMode = kMouseIdle;
    return;
  }
  if (mouseMode == kMouseDragHandle) DragGrabbed(point, modifiers);
  if (mouseMode == kMouseRubberBand) DragRubberBand(point);
}

void GraphPane::DragGrabbed(const Point& point, int modifiers) {
  if (grabbed == nullptr) return;
  const auto horizontalOnly = static_cast<std::int16_t>((modifiers & kCtrl) != 0);
  const auto verticalOnly = static_cast<std::int16_t>((modifiers & kShift) != 0);
  const Point values = ValuesAt({point.x - grabOffset.x, point.y - grabOffset.y});
  float x = values.x;
  float y = values.y;
  grabbed->Constrain(x, y, horizontalOnly, verticalOnly);
  grabbed->MoveTo(x, y);
  // A handle outside the selection (a ruler) moves alone: the selection's
  // ratios were taken against another handle.
  if (grabbed->selected && selection.size() > 1) {
    // Followers go by x and y as Constrain left them. With the grabbed handle at 100 and a
    // follower at 400 the ratio is 4, so a move to 200 takes the follower to 800.
    for (const SelectionEntry& entry : selection) {
      if (entry.point == grabbed) continue;
      float nx = entry.keepsXDifference ? entry.xOffset + x : entry.xRatio * x;
      float ny = entry.yOffset + y;
      entry.point->Constrain(nx, ny, 0, 0);
      entry.point->MoveTo(nx, ny);
    }
  }
  // Taken again after each step, since a follower's own limits may have put it elsewhere and the
  // grabbed x may have become 0 or left it.
  PrepareGroupDrag();
  if (redrawOnChange) Invalidate();
}

void GraphPane::DragRubberBand(Point point) {
  const Rect bounds = GetBounds();
  point.x = std::clamp(point.x, bounds.Left(), bounds.Left() + bounds.Width());
  point.y = std::clamp(point.y, bounds.Top(), bounds.Top() + bounds.Height());
  // A pointer moving on outside the pane can clamp to the same point, and then the selection is
  // left alone.
  if (point.x != bandPoint.x || point.y != bandPoint.y) {
    bandPoint = point;
    const Point anchor = ValuesAt(bandAnchor);
    const Point corner = ValuesAt(bandPoint);
    // Sorted after the conversion, as a lower pixel row is a higher fraction of the y axis.
    const float xLow = std::min(anchor.x, corner.x);
    const float xHigh = std::max(anchor.x, corner.x);
    const float yLow = std::min(anchor.y, corner.y);
    const float yHigh = std::max(anchor.y, corner.y);
    {
      RedrawHeld held(*this);
      for (const auto& handle : controlPoints) {
        const bool inside = handle->visible && handle->selectable && xLow <= handle->x && handle->x <= xHigh &&
                            yLow <= handle->y && handle->y <= yHigh;
        if (handle->IsSelectable() && inside != handle->selected) handle->selected = inside;
      }
      CollectSelection();
      // Gives the listener a handle to go with the count. The mode stays the rubber band, so the
      // handle does not move.
      grabbed = selection.empty() ? nullptr : selection.front().point;
      if (listener != nullptr) listener->ControlPointSelected(static_cast<int>(selection.size()), grabbed);
    }
  }
  if (redrawOnChange) Invalidate();
}

void GraphPane::MouseUp(int) {
  grabbed = nullptr;
  mouseMode = kMouseIdle;
  if (redrawOnChange) Invalidate();
}

void GraphPane::DeselectAll() {
  {
    RedrawHeld held(*this);
    for (const auto& handle : controlPoints) {
      if (handle->visible && handle->IsSelectable() && handle->selected) handle->SetSelected(false);
    }
  }
  if (redrawOnChange) Invalidate();
}

// Follows the order of controlPoints, which owns the handles pointed to. Ratios and offsets stay 0
// until PrepareGroupDrag fills them.
void GraphPane::CollectSelection() {
  selection.clear();
  for (const auto& handle : controlPoints) {
    if (handle->visible && handle->selectable && handle->selected) selection.push_back({0, 0, handle.get()});
  }
}

void GraphPane::PrepareGroupDrag() {
  if (grabbed == nullptr) return;
  CollectSelection();
  if (selection.size() <= 1) return;
  for (SelectionEntry& entry : selection) {
    if (entry.point == grabbed) continue;
    // At x = 0 a ratio would throw the followers to infinity.
    entry.keepsXDifference = grabbed->x == 0;
    if (entry.keepsXDifference) {
      entry.xOffset = entry.point->x - grabbed->x;
    } else {
      entry.xRatio = entry.point->x / grabbed->x;
    }
    entry.yOffset = entry.point->y - grabbed->y;
  }
}
