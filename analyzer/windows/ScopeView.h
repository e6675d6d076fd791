#pragma once
// The oscilloscope's trace area: the two inputs (or their sum or difference)
// as time traces around the trigger point, on one pane or split over two,
// with a grid, zero and time-zero lines, trigger level lines and two pairs of
// rulers. It works in samples (time relative to the trigger point) and
// sample values (full scale 1.0); the window converts to seconds. Once per
// block the controller hands it the engine, and it copies a triggered window
// straight into its trace arrays. GUI thread only.

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "analyzer/Source/AnalysisViewLinks.h"
#include "analyzer/framework/View.h"
#include "analyzer/graph/GraphControlPoint.h"
#include "analyzer/graph/MouseTrackWarpers.h"
#include "analyzer/windows/RulerPairs.h"
#include "analyzer/windows/ScopeCapture.h"
#include "analyzer/windows/ScopeViewReports.h"

class GraphData;
class GraphPane;
class ScopeLevelMeter;

class ScopeView : public Grandel::View, public GraphControlPointListener, public ScopeViewLink, public SampleScaleView {
 public:
  using TriggerIndicator = ScopeTriggerIndicator;
  using RulerReadout = ScopeRulerReadout;

  enum ViewMode : std::int32_t {
    kViewLeft = 0,
    kViewRight = 1,
    kViewSplitScreen = 2,
    kViewShared = 3,
    kViewAdd = 4,
    kViewSubtract = 5,
  };
  // Trace A: left, sum or difference; B: right on the upper pane; C: right
  // on the lower pane.
  enum Trace : std::int32_t { kTraceA = 0, kTraceB = 1, kTraceC = 2 };

  static constexpr float kDefaultTimeSpan = 3000.0f;
  static constexpr float kLongestTime = 44100.0f;

  ScopeView();
  ~ScopeView() override;

  bool SupportsFeature(int feature) override;
  void Draw(Grandel::DrawingContext& context) override;
  using Grandel::View::SetSize;
  // Whole pixels; in SplitScreen the upper pane gets the upper half and an
  // odd height leaves one empty row between the panes.
  void SetSize(float width, float height) override;

  // 0 to 5 (Left, Right, SplitScreen, Shared, Add, Subtract); any other
  // value shows Left.
  void SetViewMode(std::int32_t mode);
  std::int32_t GetViewMode() const { return viewMode_; }

  void SetTriggerIndicator(TriggerIndicator* indicator) { triggerIndicator_ = indicator; }
  void SetRulerReadout(RulerReadout* readout) { rulerReadout_ = readout; }
  // Not owned. Meter 1 shows the upper trace's channel; meter 2 the right
  // input in SplitScreen and Shared.
  void SetMeters(ScopeLevelMeter* meter1, ScopeLevelMeter* meter2);

  // The window writes the method and the four channel and slope flags here.
  ScopeTriggerSettings& GetTriggerSettings() { return capture_.settings; }
  void SetTriggerLevel(float level);
  void SetTriggerOnMagnitude(bool magnitude);
  // 0 None, 1 least squares, 2 cross-correlation.
  void SetStabilisation(std::int32_t method) { stabilisation_ = method; }
  std::int32_t GetStabilisation() const { return stabilisation_; }
  void SetTriggerHoldoff(double seconds) { capture_.holdoff = seconds; }
  double GetTriggerHoldoff() const { return capture_.holdoff; }
  void SetPaused(bool paused) { capture_.paused = paused; }
  bool Paused() const { return capture_.paused; }
  // Auto and Normal take the newest window when no crossing is found, even
  // during the hold-off.
  void SetForceTrigger(bool force) { capture_.forceTrigger = force; }
  bool ForceTrigger() const { return capture_.forceTrigger; }
  // SingleSweep captures one window per arming.
  void SetSingleSweepArmed(bool armed) { capture_.singleSweepArmed = armed; }
  bool SingleSweepArmed() const { return capture_.singleSweepArmed; }

  // Both panes share one time axis (samples) and one level axis; every
  // setter re-plots at the next block.
  // Pixels per sample, about the centre of the time axis.
  void SetHorizontalZoom(float zoom);
  float GetHorizontalZoom() const;
  void SetHorizontalOffset(float centre);
  float GetHorizontalOffset() const;
  void SetTimeMin(float time);
  void SetTimeMax(float time);
  float GetTimeMin() const;
  float GetTimeMax() const;
  // 2 / level span, about the centre of the level axis.
  void SetVerticalZoom(float zoom);
  float GetVerticalZoom() const;
  void SetVerticalOffset(float centre);
  float GetVerticalOffset() const;
  void SetLevelMin(float level);
  void SetLevelMax(float level);
  float GetLevelMin(bool upper) const;
  float GetLevelMax(bool upper) const;
  // The time grid of both panes.
  void SetTimeTicks(const std::vector<float>& ticks);
  void SetDefaultTicks();
  // 0 to 1: the grid, zero and time-zero lines, redrawn at the next block.
  void SetAxesBrightness(float brightness);
  float GetAxesBrightness() const { return axesBrightness_; }

  // Rulers 1 of both panes to `low` and rulers 2 to `high`, or the other way
  // round when upper ruler 2 lies left of upper ruler 1; tells nobody.
  void SetRulers(float low, float high);
  void ShowRulers(bool show);
  bool RulersShown() const { return rulersShown_; }
  // 0, 1: upper pane rulers 1 and 2; 2, 3: lower pane rulers 1 and 2.
  RulerControlPoint* Ruler(std::size_t index) const { return rulers_.Ruler(index); }
  // A dragged ruler takes its partner on the other pane along and reports.
  void ControlPointMoved(GraphControlPoint* handle, std::int32_t, std::int32_t) override;

  // Once per block of `frames` new samples in the engine's rings.
  void ProcessBlock(FFTProcessor* engine, std::int32_t frames) override;
  // Triggered copies end at the right edge of the time axis.
  void UpdateCaptureLength();

  // The sample and time drag rules step by the upper pane's samples per pixel.
  SampleScale FirstPaneSampleScale() override;

  GraphPane* UpperPane() const { return upperPane_.get(); }
  GraphPane* LowerPane() const { return lowerPane_.get(); }
  GraphData* TraceData(Trace trace) const { return traces_[trace]; }
  const ScopeCapture& Capture() const { return capture_; }

 private:
  // The eight overlay lines, upper pane first.
  enum Overlay : std::int32_t {
    kZeroUpper,
    kZeroLower,
    kTimeZeroUpper,
    kTimeZeroLower,
    kPlusLevelUpper,
    kMinusLevelUpper,
    kPlusLevelLower,
    kMinusLevelLower,
    kOverlayCount,
  };

  void BuildOverlays();
  void BuildTraces();
  void LayOutPanes();
  void ShowTracesOfMode();
  void SetTimeAxis(float minimum, float maximum);
  void SetLevelAxis(float minimum, float maximum);
  void AxesChanged();
  GraphPane* PaneOf(Overlay overlay) const;
  void RebuildOverlays();
  // True when a shown trace plots differently.
  bool ReplotShownTraces();
  void FeedMeters(FFTProcessor& engine);

  TriggerIndicator* triggerIndicator_ = nullptr;
  RulerReadout* rulerReadout_ = nullptr;
  RulerPairs rulers_;
  ScopeLevelMeter* meter1_ = nullptr;
  ScopeLevelMeter* meter2_ = nullptr;
  // Destroyed lower first; each owns its plots and rulers.
  std::unique_ptr<GraphPane> upperPane_;
  std::unique_ptr<GraphPane> lowerPane_;
  std::array<GraphData*, kOverlayCount> overlays_{};
  std::array<GraphData*, 3> traces_{};
  std::int32_t stabilisation_ = 2;
  ScopeCapture capture_;
  std::int32_t viewMode_ = kViewSplitScreen;
  float axesBrightness_ = 1.0f;
  bool tracesDirty_ = false;
  bool overlaysDirty_ = true;
  bool rulersShown_ = false;
};
