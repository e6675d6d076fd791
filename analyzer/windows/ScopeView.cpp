/*
 * Draws triggered audio as traces on one or two panes and keeps grid, trigger lines, rulers and
 * meters in step with them. The capture writes straight into the y arrays of the trace data;
 * ProcessBlock then replots the shown traces, rebuilds flagged overlays, requests repaints and
 * feeds the meters. Axis and trigger level setters change numbers and raise dirty flags, leaving
 * the plotting to the next block. The view mode ties together the selected channels, the
 * destination arrays and the visible traces, so SetViewMode changes them in one go.
 */
#include "analyzer/windows/ScopeView.h"

#include <algorithm>
#include <cmath>

#include "analyzer/Source/FFTProcessor.h"
#include "analyzer/framework/CurrentTime.h"
#include "analyzer/graph/CurvePlotStyles.h"
#include "analyzer/graph/FastLineFunctionPlotStyle.h"
#include "analyzer/graph/GraphData.h"
#include "analyzer/graph/GraphPane.h"
#include "analyzer/graph/TickStyles.h"
#include "analyzer/windows/ScopeLevelMeter.h"
#include "analyzer/windows/ScopePanes.h"
#include "analyzer/windows/ToolColors.h"

namespace {

constexpr Color kTraceWhite{1, 1, 1, 1};
constexpr Color kTriggerLevel{0, 0, 1, 1};
// The zero lines' alpha before the window sets a brightness.
constexpr float kInitialAxesAlpha = 0.9f;
// The time-zero line reaches past any level axis the window offers.
constexpr float kTimeZeroReach = 4.0f;

// What a view mode asks of the capture: which signal to take, and which of the two sides to
// select.
struct Routing {
  std::int32_t source;
  bool captureLeft;
  bool captureRight;
};

Routing RoutingOf(std::int32_t mode) {
  switch (mode) {
    case ScopeView::kViewRight:
      return {ScopeChannelSelection::kInputs, false, true};
    case ScopeView::kViewAdd:
      return {ScopeChannelSelection::kSum, true, true};
    case ScopeView::kViewSubtract:
      return {ScopeChannelSelection::kDifference, true, true};
    case ScopeView::kViewSplitScreen:
    case ScopeView::kViewShared:
      return {ScopeChannelSelection::kInputs, true, true};
    default:
      return {ScopeChannelSelection::kInputs, true, false};
  }
}

// The engine's block extremes: 0 left, 1 right, 2 sum, 3 difference.
constexpr std::int32_t kRingLeft = 0;
constexpr std::int32_t kRingRight = 1;
constexpr std::int32_t kRingSum = 2;
constexpr std::int32_t kRingDifference = 3;

// SplitScreen and Shared fall to the default on purpose of the layout: the first meter stands for
// trace A, which is the left input in both.
std::int32_t MeteredRing(std::int32_t mode) {
  switch (mode) {
    case ScopeView::kViewRight:
      return kRingRight;
    case ScopeView::kViewAdd:
      return kRingSum;
    case ScopeView::kViewSubtract:
      return kRingDifference;
    default:
      return kRingLeft;
  }
}

void InstallGrid(GraphPane& pane, float brightness) {
  pane.SetXTickStyle(new FullLineTickBitmapStyle(ScopeGridColor(brightness), kScopeLineWidth));
  pane.SetYTickStyle(new FullLineTickBitmapStyle(ScopeGridColor(brightness), kScopeLineWidth));
}

}  // namespace

// The order matters. SetTriggerLevel writes into lines that BuildOverlays makes, and the capture
// is given arrays that exist only after BuildTraces.
ScopeView::ScopeView() {
  upperPane_ = MakeScopePane(*this);
  lowerPane_ = MakeScopePane(*this);
  for (GraphPane* pane : {upperPane_.get(), lowerPane_.get()}) {
    SetAxisRange(pane->xAxis, -kDefaultTimeSpan, kDefaultTimeSpan);
    SetAxisRange(pane->yAxis, -1.0f, 1.0f);
  }
  SetDefaultTicks();
  BuildOverlays();
  BuildTraces();
  SetTriggerLevel(capture_.settings.level);
  upperPane_->SetPlotVisible(overlays_[kMinusLevelUpper], false);
  lowerPane_->SetPlotVisible(overlays_[kMinusLevelLower], false);
  overlaysDirty_ = true;
  rulers_.Create(upperPane_.get(), lowerPane_.get(), this);
  capture_.SetDestinations(traces_[kTraceA]->y.get(), traces_[kTraceB]->y.get());
}

ScopeView::~ScopeView() = default;

void ScopeView::BuildOverlays() {
  const Color axes = ScopeAxesColor(kInitialAxesAlpha);
  // Zero and level lines run across the whole trace; the level lines get
  // their level below.
  for (Overlay overlay :
       {kZeroUpper, kZeroLower, kPlusLevelUpper, kMinusLevelUpper, kPlusLevelLower, kMinusLevelLower}) {
    overlays_[overlay] = MakeLine({-kLongestTime, 0}, {kLongestTime, 0});
  }
  for (Overlay overlay : {kTimeZeroUpper, kTimeZeroLower}) {
    overlays_[overlay] = MakeLine({0, -kTimeZeroReach}, {0, kTimeZeroReach});
  }
  for (std::int32_t i = 0; i < kOverlayCount; ++i) {
    const auto overlay = static_cast<Overlay>(i);
    // Relies on the enum's order: the four trigger level lines come last, so a new overlay that is
    // not a level line has to go before kPlusLevelUpper.
    const bool levelLine = overlay >= kPlusLevelUpper;
    PaneOf(overlay)->AddPlot(overlays_[i],
                             new StraightLinePlotStyle(levelLine ? kTriggerLevel : axes, kScopeLineWidth, false));
  }
}

// Each trace gets 88201 points from -44100 to 44100, one for every sample, so index 44100 is time
// 0. The capture is handed raw pointers to these y arrays; replacing one would call for a new
// SetDestinations.
void ScopeView::BuildTraces() {
  const ConstantGraphDataFunc silence(0.0f);
  for (Trace trace : {kTraceA, kTraceB, kTraceC}) {
    auto* data = new GraphData;
    data->FillLinear(-kLongestTime, kLongestTime, ScopeCapture::kTracePoints, silence);
    traces_[trace] = data;
    GraphPane& pane = trace == kTraceC ? *lowerPane_ : *upperPane_;
    pane.AddPlot(data, new FastLineFunctionPlotStyle(kTraceWhite, kScopeLineWidth));
  }
}

GraphPane* ScopeView::PaneOf(Overlay overlay) const {
  switch (overlay) {
    case kZeroUpper:
    case kTimeZeroUpper:
    case kPlusLevelUpper:
    case kMinusLevelUpper:
      return upperPane_.get();
    default:
      return lowerPane_.get();
  }
}

bool ScopeView::SupportsFeature(int feature) { return feature == Grandel::kFeatureMouseDown; }

void ScopeView::Draw(Grandel::DrawingContext& context) { context.FillRect(GetBounds(), kScopeBackground); }

void ScopeView::SetSize(float width, float height) {
  Grandel::View::SetSize(std::floor(width), std::floor(height));
  LayOutPanes();
  UpdateCaptureLength();
}

void ScopeView::LayOutPanes() {
  const Size size = GetSize();
  const float w = size.width;
  const float h = size.height;
  // With a height of 301 the upper pane takes rows 0 to 149 and the lower one starts at 151 with
  // 150 rows, leaving row 150 empty. In the other modes the lower pane keeps its old frame, which
  // is why SetViewMode lays the panes out again.
  if (viewMode_ == kViewSplitScreen) {
    const float lowerTop = std::ceil(h / 2);
    FrameScopePane(*upperPane_, {0, 0, w, std::floor(h / 2)});
    FrameScopePane(*lowerPane_, {0, lowerTop, w, h - lowerTop});
  } else {
    FrameScopePane(*upperPane_, {0, 0, w, h});
  }
}

void ScopeView::SetViewMode(std::int32_t mode) {
  viewMode_ = mode >= kViewLeft && mode <= kViewSubtract ? mode : kViewLeft;
  const Routing routing = RoutingOf(viewMode_);
  capture_.selection = {routing.source, routing.captureLeft, routing.captureRight};
  LayOutPanes();
  lowerPane_->SetVisible(viewMode_ == kViewSplitScreen);
  ShowTracesOfMode();
  // The destinations follow what is shown, not just the routing. Add and Subtract select both
  // sides but pass no right array, because their single trace is A. The right input goes to B on
  // the upper pane and to C on the lower one.
  GraphData* left = routing.captureLeft ? traces_[kTraceA] : nullptr;
  GraphData* right = nullptr;
  if (viewMode_ == kViewRight || viewMode_ == kViewShared) right = traces_[kTraceB];
  if (viewMode_ == kViewSplitScreen) right = traces_[kTraceC];
  capture_.SetDestinations(left ? left->y.get() : nullptr, right ? right->y.get() : nullptr);
  overlaysDirty_ = true;
}

void ScopeView::ShowTracesOfMode() {
  const bool shared = viewMode_ == kViewShared;
  // Trace A is hidden only in Right. In Shared both A and B lie on the upper pane, so each gets
  // its own colour there and goes back to white when shown alone.
  const bool showA = viewMode_ != kViewRight;
  const bool showB = viewMode_ == kViewRight || shared;
  upperPane_->SetPlotVisible(traces_[kTraceA], showA);
  upperPane_->SetPlotVisible(traces_[kTraceB], showB);
  lowerPane_->SetPlotVisible(traces_[kTraceC], viewMode_ == kViewSplitScreen);
  if (showA) {
    upperPane_->SetPlotStyle(traces_[kTraceA],
                             new FastLineFunctionPlotStyle(shared ? kSharedLeftColor : kTraceWhite, kScopeLineWidth), true);
  }
  if (showB) {
    upperPane_->SetPlotStyle(traces_[kTraceB],
                             new FastLineFunctionPlotStyle(shared ? kSharedRightColor : kTraceWhite, kScopeLineWidth), true);
  }
}

void ScopeView::SetMeters(ScopeLevelMeter* meter1, ScopeLevelMeter* meter2) {
  meter1_ = meter1;
  meter2_ = meter2;
}

void ScopeView::SetTriggerLevel(float level) {
  capture_.settings.level = level;
  for (Overlay overlay : {kPlusLevelUpper, kPlusLevelLower, kMinusLevelUpper, kMinusLevelLower}) {
    GraphData* line = overlays_[overlay];
    if (line == nullptr || PaneOf(overlay) == nullptr) continue;
    const bool minus = overlay == kMinusLevelUpper || overlay == kMinusLevelLower;
    // Equal ends keep the line horizontal; a level of 0.25 puts the minus lines at -0.25. Hidden
    // minus lines are updated too, so they already sit at the right level when
    // SetTriggerOnMagnitude shows them.
    line->y[0] = line->y[1] = minus ? -level : level;
  }
  overlaysDirty_ = true;
}

// Only the minus lines are switched: the plus lines mark the level in both compare modes.
void ScopeView::SetTriggerOnMagnitude(bool magnitude) {
  capture_.settings.compareMode =
      magnitude ? ScopeTriggerSettings::kCompareMagnitude : ScopeTriggerSettings::kCompareLevel;
  upperPane_->SetPlotVisible(overlays_[kMinusLevelUpper], magnitude);
  lowerPane_->SetPlotVisible(overlays_[kMinusLevelLower], magnitude);
  overlaysDirty_ = true;
}

// Unlike the level axis, the time axis also decides how many samples a triggered copy takes, so
// the capture length is updated with it.
void ScopeView::SetTimeAxis(float minimum, float maximum) {
  for (GraphPane* pane : {upperPane_.get(), lowerPane_.get()}) SetAxisRange(pane->xAxis, minimum, maximum);
  UpdateCaptureLength();
  AxesChanged();
}

void ScopeView::SetLevelAxis(float minimum, float maximum) {
  for (GraphPane* pane : {upperPane_.get(), lowerPane_.get()}) SetAxisRange(pane->yAxis, minimum, maximum);
  AxesChanged();
}

void ScopeView::AxesChanged() {
  tracesDirty_ = true;
  overlaysDirty_ = true;
}

// The centre is read before the range is rewritten. At 600 pixels and a zoom of 0.1 pixels per
// sample the half span is 3000, so the axis covers 6000 samples. Zoom is a divisor and must not be
// 0.
void ScopeView::SetHorizontalZoom(float zoom) {
  const float centre = GetHorizontalOffset();
  const float halfSpan = upperPane_->GetSize().width / (2 * zoom);
  SetTimeAxis(centre - halfSpan, centre + halfSpan);
}

float ScopeView::GetHorizontalZoom() const {
  return upperPane_->GetSize().width / (upperPane_->xAxis.max - upperPane_->xAxis.min);
}

void ScopeView::SetHorizontalOffset(float centre) {
  // Works on a copy, so that the new range reaches both panes through SetTimeAxis along with the
  // capture length and the dirty flags.
  GraphAxis axis = upperPane_->xAxis;
  CentreAxisOn(axis, centre);
  SetTimeAxis(axis.min, axis.max);
}

float ScopeView::GetHorizontalOffset() const { return AxisCentre(upperPane_->xAxis); }

void ScopeView::SetTimeMin(float time) { SetTimeAxis(time, upperPane_->xAxis.max); }
void ScopeView::SetTimeMax(float time) { SetTimeAxis(upperPane_->xAxis.min, time); }
float ScopeView::GetTimeMin() const { return upperPane_->xAxis.min; }
float ScopeView::GetTimeMax() const { return upperPane_->xAxis.max; }

// The upper pane's axis is the reference; SetLevelAxis gives the result to both panes, which keeps
// them identical.
void ScopeView::SetVerticalZoom(float zoom) {
  GraphAxis axis = upperPane_->yAxis;
  ZoomAxis(axis, zoom);
  SetLevelAxis(axis.min, axis.max);
}

float ScopeView::GetVerticalZoom() const { return AxisZoom(upperPane_->yAxis); }

void ScopeView::SetVerticalOffset(float centre) {
  GraphAxis axis = upperPane_->yAxis;
  CentreAxisOn(axis, centre);
  SetLevelAxis(axis.min, axis.max);
}

float ScopeView::GetVerticalOffset() const { return AxisCentre(upperPane_->yAxis); }

void ScopeView::SetLevelMin(float level) { SetLevelAxis(level, upperPane_->yAxis.max); }
void ScopeView::SetLevelMax(float level) { SetLevelAxis(upperPane_->yAxis.min, level); }
float ScopeView::GetLevelMin(bool upper) const { return (upper ? upperPane_ : lowerPane_)->yAxis.min; }
float ScopeView::GetLevelMax(bool upper) const { return (upper ? upperPane_ : lowerPane_)->yAxis.max; }

void ScopeView::SetTimeTicks(const std::vector<float>& ticks) {
  for (GraphPane* pane : {upperPane_.get(), lowerPane_.get()}) pane->xTicks = ticks;
  overlaysDirty_ = true;
}

// Besides the tick positions this installs new grid styles at the current brightness, so a
// brightness set earlier survives a return to the default ticks.
void ScopeView::SetDefaultTicks() {
  for (GraphPane* pane : {upperPane_.get(), lowerPane_.get()}) {
    pane->xTicks = DefaultTimeTicks();
    pane->yTicks = DefaultLevelTicks();
    InstallGrid(*pane, axesBrightness_);
  }
  overlaysDirty_ = true;
}

void ScopeView::SetAxesBrightness(float brightness) {
  axesBrightness_ = brightness;
  overlaysDirty_ = true;
  for (GraphPane* pane : {upperPane_.get(), lowerPane_.get()}) InstallGrid(*pane, brightness);
  // The trigger level lines are left out and keep their own colour at any brightness.
  for (Overlay overlay : {kZeroUpper, kZeroLower, kTimeZeroUpper, kTimeZeroLower}) {
    PaneOf(overlay)->SetPlotStyle(overlays_[overlay],
                                  new StraightLinePlotStyle(ScopeAxesColor(brightness), kScopeLineWidth, false), true);
  }
}

void ScopeView::SetRulers(float low, float high) {
  rulers_.Place(low, high);
  overlaysDirty_ = true;
}

void ScopeView::ShowRulers(bool show) {
  rulersShown_ = show;
  rulers_.Show(show);
  overlaysDirty_ = true;
}

void ScopeView::ControlPointMoved(GraphControlPoint* handle, std::int32_t, std::int32_t) {
  rulers_.Follow(handle, rulerReadout_);
}

void ScopeView::UpdateCaptureLength() {
  // A time maximum far left of the trigger point would make the length
  // negative: the window then holds just the sample at -44100.
  float t = std::min(upperPane_->xAxis.max, kLongestTime);
  // Written as a negated comparison so that a NaN maximum is also replaced by the lower limit.
  if (!(t > -kLongestTime)) t = -kLongestTime;
  // Counts the samples from -44100 up to the axis maximum, both included: a maximum of 3000 gives
  // 47101, 44100 gives the full 88201, and the lower limit gives 1.
  capture_.SetWindowLength(static_cast<std::int32_t>(kLongestTime + std::ceil(t)) + 1);
}

// The engine must not be null. The capture runs first because the replot reads the arrays it has
// just filled, and both dirty flags are cleared only after the repaint requests that depend on
// them.
void ScopeView::ProcessBlock(FFTProcessor* engine, std::int32_t frames) {
  const ScopeCapture::Outcome outcome = capture_.Process(*engine, frames, stabilisation_, Grandel::CurrentTime());
  if (triggerIndicator_ != nullptr) triggerIndicator_->SetTriggerState(outcome.state);
  // A steady signal triggers the same picture block after block: only a
  // trace that plots differently repaints.
  const bool tracesMoved = (outcome.triggered || tracesDirty_) && ReplotShownTraces();
  if (overlaysDirty_) RebuildOverlays();
  // A raised flag forces a repaint even when the replot reports no difference, since an axis or
  // overlay may have moved under an unchanged trace.
  if (tracesMoved || tracesDirty_ || overlaysDirty_) {
    if (upperPane_->redrawOnChange) upperPane_->Invalidate();
    if (viewMode_ == kViewSplitScreen && lowerPane_->redrawOnChange) lowerPane_->Invalidate();
  }
  tracesDirty_ = false;
  overlaysDirty_ = false;
  // Outside every condition above, so the meters follow the signal even while paused or waiting
  // for a trigger.
  FeedMeters(*engine);
}

bool ScopeView::ReplotShownTraces() {
  switch (viewMode_) {
    case kViewRight:
      return upperPane_->DataChanged(traces_[kTraceB]);
    case kViewSplitScreen:
      // The single | is deliberate in effect: both calls must run, whereas || would skip the
      // second trace whenever the first one had changed.
      return upperPane_->DataChanged(traces_[kTraceA]) | lowerPane_->DataChanged(traces_[kTraceC]);
    case kViewShared:
      return upperPane_->DataChanged(traces_[kTraceA]) | upperPane_->DataChanged(traces_[kTraceB]);
    default:
      return upperPane_->DataChanged(traces_[kTraceA]);
  }
}

// Covers hidden lines and the lower pane in every mode, because one flag stands for all eight
// overlays and is cleared right afterwards.
void ScopeView::RebuildOverlays() {
  for (Overlay overlay : {kTimeZeroUpper, kTimeZeroLower, kPlusLevelUpper, kMinusLevelUpper, kPlusLevelLower,
                          kMinusLevelLower, kZeroUpper, kZeroLower}) {
    PaneOf(overlay)->DataChanged(overlays_[overlay]);
  }
}

// Meter 1 shows the upper trace's channel; meter 2 the right input, beside
// its own pane in SplitScreen and beside the shared one in Shared.
void ScopeView::FeedMeters(FFTProcessor& engine) {
  // The meters work as a pair: with either one missing, neither is fed.
  if (meter1_ == nullptr || meter2_ == nullptr) return;
  const std::int32_t ring = MeteredRing(viewMode_);
  meter1_->SetLevels(engine.BlockMinimum(ring), engine.BlockMaximum(ring), upperPane_.get());
  if (viewMode_ == kViewSplitScreen || viewMode_ == kViewShared) {
    // The pane passed along sets the scale, so the second meter lines up with whichever pane shows
    // the right input.
    GraphPane* pane = viewMode_ == kViewSplitScreen ? lowerPane_.get() : upperPane_.get();
    meter2_->SetLevels(engine.BlockMinimum(kRingRight), engine.BlockMaximum(kRingRight), pane);
  }
}

// Taken fresh from the upper pane on each call: -3000 to 3000 over 600 pixels means 10 samples per
// pixel.
ScopeView::SampleScale ScopeView::FirstPaneSampleScale() {
  return {upperPane_->xAxis.min, upperPane_->xAxis.max, upperPane_->GetSize().width};
}
