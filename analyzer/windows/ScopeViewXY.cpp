#include "analyzer/windows/ScopeViewXY.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "analyzer/Source/FFTProcessor.h"
#include "analyzer/framework/CurrentTime.h"
#include "analyzer/graph/ColorMap.h"
#include "analyzer/graph/CurvePlotStyles.h"
#include "analyzer/graph/GraphData.h"
#include "analyzer/graph/GraphPane.h"
#include "analyzer/graph/PersistencePlotStyles.h"
#include "analyzer/graph/TickStyles.h"
#include "analyzer/windows/CorrelationLevelMeter.h"
#include "analyzer/windows/ScopeLevelMeter.h"
#include "analyzer/windows/ScopePanes.h"

namespace {

constexpr Color kXYWhite{1, 1, 1, 1};
// The style the points have until the window sets its view mode.
constexpr std::uint32_t kInitialLength = 3000;
constexpr float kInitialDecay = 0.1f;
// The engine's block extremes of the two inputs.
constexpr std::int32_t kXYRingLeft = 0;
constexpr std::int32_t kXYRingRight = 1;

std::unique_ptr<ColorMap> ColorMapOf(std::int32_t colorMode) {
  switch (colorMode) {
    case ScopeViewXY::kColorGrayscale:
      return std::make_unique<SimpleColorMap>(kXYWhite);
    case ScopeViewXY::kColorJet:
      return std::make_unique<JetColorMap5>();
    default:
      return nullptr;
  }
}

void InstallXYGrid(GraphPane& pane, float brightness) {
  pane.SetXTickStyle(new FullLineTickStyle(ScopeGridColor(brightness), kScopeLineWidth));
  pane.SetYTickStyle(new FullLineTickStyle(ScopeGridColor(brightness), kScopeLineWidth));
}

}  // namespace

ScopeViewXY::ScopeViewXY() {
  pane_ = MakeScopePane(*this);
  SetAxisRange(pane_->xAxis, -kDefaultAxisEnd, kDefaultAxisEnd);
  SetAxisRange(pane_->yAxis, -kDefaultAxisEnd, kDefaultAxisEnd);
  SetDefaultTicks();
  BuildOverlays();
  BuildPoints();
  // The rulers lie outside every axis range the window offers; they stay for
  // a window that shows them.
  rulers_.Create(pane_.get(), pane_.get(), this);
}

ScopeViewXY::~ScopeViewXY() = default;

void ScopeViewXY::BuildOverlays() {
  overlays_[kHorizontalZero] = MakeLine({-1, 0}, {1, 0});
  overlays_[kVerticalZero] = MakeLine({0, -1}, {0, 1});
  overlays_[kDiagonal] = MakeLine({-1, -1}, {1, 1});
  overlays_[kAntiDiagonal] = MakeLine({-1, 1}, {1, -1});
  for (GraphData* line : overlays_) {
    pane_->AddPlot(line, new StraightLinePlotStyle(ScopeAxesColor(1.0f), kScopeLineWidth, false));
  }
}

void ScopeViewXY::BuildPoints() {
  points_ = new GraphData;
  points_->FillLinear(-1.0f, 1.0f, ScopeCapture::kTracePoints, ConstantGraphDataFunc(0.0f));
  // Only what the capture has filled is drawn: none yet.
  points_->count = 0;
  pane_->AddPlot(points_,
                 new XYScatterPlotWithPersistence(new SimpleColorMap(kXYWhite), kInitialLength, kInitialDecay, 0.0f));
  capture_.SetDestinations(points_->x.get(), points_->y.get());
}

bool ScopeViewXY::SupportsFeature(int feature) { return feature == Grandel::kFeatureMouseDown; }

void ScopeViewXY::Draw(Grandel::DrawingContext& context) { context.FillRect(GetBounds(), kScopeBackground); }

void ScopeViewXY::SetSize(float width, float height) {
  Grandel::View::SetSize(std::floor(width), std::floor(height));
  FramePane();
  UpdateCaptureLength();
}

void ScopeViewXY::FramePane() {
  const Size size = GetSize();
  FrameScopePane(*pane_, {0, 0, size.width, size.height});
}

void ScopeViewXY::SetViewMode(std::int32_t mode) {
  viewMode_ = mode;
  if (ShowsPoints()) {
    capture_.selection = {ScopeChannelSelection::kInputs, true, true};
    FramePane();
    pane_->SetPlotVisible(points_, true);
    capture_.SetDestinations(points_->x.get(), points_->y.get());
  }
  UpdatePlotStyle();
  pane_->DataChanged(points_);
  // Plotted without being remembered: the next capture replots.
  plotted_.clear();
}

void ScopeViewXY::UpdatePlotStyle() {
  if (!pane_ || points_ == nullptr) return;
  std::unique_ptr<ColorMap> colorMap = ColorMapOf(colorMode_);
  switch (viewMode_) {
    case kViewLine: {
      auto* lines =
          new XYPlotWithPersistence(colorMap.release(), persistenceLength_, persistenceDecay_, persistenceWarp_);
      // Lines of other settings stay on the pane until the new ones are whole.
      if (lineStyle_ != nullptr) lines->ShowAsBefore(*lineStyle_);
      pane_->SetPlotStyle(points_, lines, false);
      lineStyle_ = lines;
      break;
    }
    case kViewScatter:
      lineStyle_ = nullptr;
      pane_->SetPlotStyle(
          points_,
          new XYScatterPlotWithPersistence(colorMap.release(), persistenceLength_, persistenceDecay_, persistenceWarp_),
          false);
      break;
    default:
      break;
  }
}

void ScopeViewXY::SetMeters(ScopeLevelMeter* left, ScopeLevelMeter* right, CorrelationLevelMeter* correlation) {
  leftMeter_ = left;
  rightMeter_ = right;
  correlationMeter_ = correlation;
}

// Every axis change re-plots at the next block.
void ScopeViewXY::AxesChanged() {
  UpdateCaptureLength();
  tracesDirty_ = true;
  overlaysDirty_ = true;
}

void ScopeViewXY::SetXZoom(float zoom) {
  ZoomAxis(pane_->xAxis, zoom);
  AxesChanged();
}

void ScopeViewXY::SetXOffset(float centre) {
  CentreAxisOn(pane_->xAxis, centre);
  AxesChanged();
}

void ScopeViewXY::SetXMin(float value) {
  pane_->xAxis.SetMinimum(value);
  AxesChanged();
}

void ScopeViewXY::SetXMax(float value) {
  pane_->xAxis.SetMaximum(value);
  AxesChanged();
}

void ScopeViewXY::SetYZoom(float zoom) {
  ZoomAxis(pane_->yAxis, zoom);
  AxesChanged();
}

void ScopeViewXY::SetYOffset(float centre) {
  CentreAxisOn(pane_->yAxis, centre);
  AxesChanged();
}

void ScopeViewXY::SetYMin(float value) {
  pane_->yAxis.SetMinimum(value);
  AxesChanged();
}

void ScopeViewXY::SetYMax(float value) {
  pane_->yAxis.SetMaximum(value);
  AxesChanged();
}

float ScopeViewXY::GetXZoom() const { return AxisZoom(pane_->xAxis); }
float ScopeViewXY::GetXOffset() const { return AxisCentre(pane_->xAxis); }
float ScopeViewXY::GetXMin() const { return pane_->xAxis.min; }
float ScopeViewXY::GetXMax() const { return pane_->xAxis.max; }
float ScopeViewXY::GetYZoom() const { return AxisZoom(pane_->yAxis); }
float ScopeViewXY::GetYOffset() const { return AxisCentre(pane_->yAxis); }
float ScopeViewXY::GetYMin() const { return pane_->yAxis.min; }
float ScopeViewXY::GetYMax() const { return pane_->yAxis.max; }

void ScopeViewXY::SetXTicks(const std::vector<float>& ticks) { pane_->xTicks = ticks; }
void ScopeViewXY::SetYTicks(const std::vector<float>& ticks) { pane_->yTicks = ticks; }

void ScopeViewXY::SetDefaultTicks() {
  pane_->xTicks = DefaultTimeTicks();
  pane_->yTicks = DefaultLevelTicks();
  InstallXYGrid(*pane_, axesBrightness_);
}

void ScopeViewXY::SetAxesBrightness(float brightness) {
  axesBrightness_ = brightness;
  overlaysDirty_ = true;
  InstallXYGrid(*pane_, brightness);
  for (GraphData* line : overlays_) {
    pane_->SetPlotStyle(line, new StraightLinePlotStyle(ScopeAxesColor(brightness), kScopeLineWidth, false), true);
  }
}

void ScopeViewXY::ControlPointMoved(GraphControlPoint* handle, std::int32_t, std::int32_t) {
  rulers_.Follow(handle, rulerReadout_);
}

void ScopeViewXY::UpdateCaptureLength() { capture_.SetWindowLength(ScopeCapture::kTracePoints); }

void ScopeViewXY::ProcessBlock(FFTProcessor* engine, std::int32_t frames) {
  const std::int32_t filledBefore = capture_.Tail().startIndex;
  // Paused, the figure stays, even while the first window still fills.
  const ScopeCapture::Outcome outcome =
      capture_.paused ? ScopeCapture::Outcome{kTriggerWaiting, false}
                      : capture_.Process(*engine, frames, kStabiliseNone, Grandel::CurrentTime());
  if (triggerIndicator_ != nullptr) triggerIndicator_->SetTriggerState(outcome.state);
  // Until the rings hold a whole window the capture fills the points from the
  // start, block by block: the newest of them are the last filled, and new
  // points to plot as much as a whole window.
  const std::int32_t filled = capture_.Tail().startIndex;
  points_->count = static_cast<std::uint32_t>(std::clamp(filled, 0, ScopeCapture::kTracePoints));
  Replot(outcome.triggered || filled != filledBefore);
  FeedMeters(*engine);
}

void ScopeViewXY::Replot(bool wrote) {
  // Silence or a steady picture captures the same points again: nothing to
  // plot or repaint. Points a line picture in the making did not take are
  // looked at again once it is whole (till then they are not compared).
  const bool building = BuildingLines();
  const bool moved = !building && (wrote || tracesDirty_ || pointsWaiting_) && PointsDiffer();
  // A line picture in the making goes on, whether the points moved or not.
  const bool replot = ShowsPoints() && (tracesDirty_ || moved || building);
  if (replot) pane_->DataChanged(points_);
  if (moved) RememberPoints();
  pointsWaiting_ = building;
  // The pane shows another picture once a line picture is whole.
  const bool shown = replot && !BuildingLines();
  if (overlaysDirty_) {
    for (GraphData* line : overlays_) pane_->DataChanged(line);
  }
  if ((shown || overlaysDirty_) && ShowsPoints() && pane_->redrawOnChange) {
    pane_->Invalidate();
  }
  tracesDirty_ = false;
  overlaysDirty_ = false;
  followUp_.After(BuildingLines() || pointsWaiting_);
}

bool ScopeViewXY::PointsDiffer() const {
  const std::size_t count = points_->count;
  const auto same = [count](const float* now, const float* before) {
    return std::memcmp(now, before, count * sizeof(float)) == 0;
  };
  return plotted_.size() != 2 * count || !same(points_->x.get(), plotted_.data()) ||
         !same(points_->y.get(), plotted_.data() + count);
}

void ScopeViewXY::RememberPoints() {
  const std::size_t count = points_->count;
  plotted_.assign(points_->x.get(), points_->x.get() + count);
  plotted_.insert(plotted_.end(), points_->y.get(), points_->y.get() + count);
}

// The left meter lies along the horizontal axis, the right one along the
// vertical; the correlation goes on in every view mode.
void ScopeViewXY::FeedMeters(FFTProcessor& engine) {
  if (leftMeter_ != nullptr && rightMeter_ != nullptr && ShowsPoints()) {
    leftMeter_->SetLevels(engine.BlockMinimum(kXYRingLeft), engine.BlockMaximum(kXYRingLeft), pane_.get());
    rightMeter_->SetLevels(engine.BlockMinimum(kXYRingRight), engine.BlockMaximum(kXYRingRight), pane_.get());
  }
  if (correlationMeter_ != nullptr) {
    const float correlation = engine.Correlation();
    const float shown = correlationMeter_->value;
    // Silence gives NaN block after block: the meter stays as it is.
    if (correlation == shown || (std::isnan(correlation) && std::isnan(shown))) return;
    correlationMeter_->value = correlation;
    correlationMeter_->Invalidate();
  }
}
