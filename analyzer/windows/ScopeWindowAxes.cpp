// The oscilloscope's axes: the axis groups' fields in samples or seconds,
// and the tick labels beside and under the traces.

#include <algorithm>
#include <cmath>

#include "analyzer/graph/GraphPane.h"
#include "analyzer/graph/Incrementors.h"
#include "analyzer/graph/MouseTrackWarpers.h"
#include "analyzer/graph/StringDisplays.h"
#include "analyzer/windows/ScopeWindow.h"

namespace {

// Starting span each side of the trigger: BindTimeFields gives minus this value as the minimum's
// reset and plus this value as the maximum's.
constexpr float kDefaultTimeSpan = ScopeView::kDefaultTimeSpan;
constexpr float kAxisMeasureSensitivity = 2.0f;
// Pixels per label along each axis.
constexpr float kTimeLabelSpacing = 50.0f;
constexpr float kLevelLabelSpacing = 20.0f;
constexpr float kLevelLabelGap = 2.0f;

}  // namespace

// The factor from samples to the unit the fields show. It is 1 in sample mode, so callers can
// multiply or divide without asking for the unit. At 48000 samples a second it is 1/48000, which
// shows 480 samples as 0.01.
double ScopeWindow::SecondsPerSample() const { return InSamples() ? 1.0 : 1.0 / SampleRate(); }

// Gives the three fields that carry a time their value, reset, limits and helper objects for the
// current unit. The scale is worked into all these numbers, so the rules hold only for the unit
// and sample rate at the time of the call. Zoom has no unit and is left out.
void ScopeWindow::BindTimeFields() {
  const auto scale = static_cast<float>(SecondsPerSample());
  auto rules = [&](float samples, float reset) {
    FieldRules made;
    made.value = samples * scale;
    made.reset = reset * scale;
    // Both limits are the same for all three fields. Keeping the minimum below the maximum is the
    // work of LimitTime.
    made.minimum = -ScopeView::kLongestTime * scale;
    made.maximum = ScopeView::kLongestTime * scale;
    if (InSamples()) {
      made.incrementor = std::make_unique<IncrementorSample>();
      made.warper = std::make_unique<MouseTrackWarperSample>(view_.get(), kAxisMeasureSensitivity);
      made.display = std::make_unique<StringDisplaySample>();
    } else {
      made.incrementor = std::make_unique<IncrementorTime>();
      made.warper = std::make_unique<MouseTrackWarperTime>(view_.get());
      made.display = std::make_unique<StringDisplayTimeNumericField>();
    }
    return made;
  };
  SetFieldRules(horizontal_.Minimum(), rules(view_->GetTimeMin(), -kDefaultTimeSpan));
  SetFieldRules(horizontal_.Maximum(), rules(view_->GetTimeMax(), kDefaultTimeSpan));
  SetFieldRules(horizontal_.Position(), rules(view_->GetHorizontalOffset(), 0.0f));
}

// Reads every value back from the view instead of keeping what was typed, since one change can
// move several of them: a new zoom or position may also shift the two limits.
void ScopeWindow::ShowTimeAxisInFields() {
  const auto scale = static_cast<float>(SecondsPerSample());
  horizontal_.Zoom().SetValue(view_->GetHorizontalZoom());
  horizontal_.Position().SetValue(view_->GetHorizontalOffset() * scale);
  horizontal_.Minimum().SetValue(view_->GetTimeMin() * scale);
  horizontal_.Maximum().SetValue(view_->GetTimeMax() * scale);
}

void ScopeWindow::ShowLevelAxisInFields() {
  vertical_.Zoom().SetValue(view_->GetVerticalZoom());
  vertical_.Position().SetValue(view_->GetVerticalOffset());
  vertical_.Minimum().SetValue(view_->GetLevelMin(true));
  vertical_.Maximum().SetValue(view_->GetLevelMax(true));
}

// The common end of each change to the time axis. The view must hold its new range before this
// runs, because fields and labels are both derived from it. The measure fields are only repainted;
// their values stay as they are.
void ScopeWindow::TimeAxisChanged() {
  ShowTimeAxisInFields();
  LayoutTimeAxisLabels();
  leftMeasure_->Invalidate();
  rightMeasure_->Invalidate();
}

bool ScopeWindow::ZoomTime(float value) {
  view_->SetHorizontalZoom(value);
  TimeAxisChanged();
  return true;
}

// The value comes in the unit shown and the view wants samples, so it is multiplied by the inverse
// scale: 0.01 seconds at 48000 becomes 480.
bool ScopeWindow::MoveTime(float value) {
  view_->SetHorizontalOffset(value * static_cast<float>(1.0 / SecondsPerSample()));
  TimeAxisChanged();
  return true;
}

// Sets one end of the time axis, or returns false and leaves the view untouched when the ends
// would come closer than kScopeMinimumTimeSpan. With the maximum at 480 samples, a new minimum
// must lie below 480 minus that span.
bool ScopeWindow::LimitTime(bool minimum, float value) {
  const float samples = value * static_cast<float>(1.0 / SecondsPerSample());
  if (minimum) {
    // The test is strict and negated, so a value exactly at the limit is refused, and so is a NaN,
    // for which every comparison is false.
    if (!(samples < view_->GetTimeMax() - kScopeMinimumTimeSpan)) return false;
    view_->SetTimeMin(samples);
  } else {
    if (!(samples > view_->GetTimeMin() + kScopeMinimumTimeSpan)) return false;
    view_->SetTimeMax(samples);
  }
  TimeAxisChanged();
  return true;
}

bool ScopeWindow::ZoomLevel(float value) {
  view_->SetVerticalZoom(value);
  LevelAxisChanged();
  return true;
}

bool ScopeWindow::MoveLevel(float value) {
  view_->SetVerticalOffset(value);
  LevelAxisChanged();
  return true;
}

// The counterpart of LimitTime for levels. No conversion is needed, since the fields and the view
// both use sample values.
bool ScopeWindow::LimitLevel(bool minimum, float value) {
  if (minimum) {
    if (!(value < view_->GetLevelMax(true) - kScopeMinimumLevelSpan)) return false;
    view_->SetLevelMin(value);
  } else {
    if (!(value > view_->GetLevelMin(true) + kScopeMinimumLevelSpan)) return false;
    view_->SetLevelMax(value);
  }
  LevelAxisChanged();
  return true;
}

void ScopeWindow::LevelAxisChanged() {
  ShowLevelAxisInFields();
  LayoutLevelAxisLabels();
}

void ScopeWindow::ShowLabels(const std::vector<AxisLabel>& labels, AxisLabelViews& views, float paneTop,
                             float paneBottom) {
  const Rect frame = view_->GetFrame();
  // The address of the view pool tells which axis is being laid out. For the time axis the pane
  // limits are not used, so its caller passes zeros.
  const bool time = &views == &timeLabelViews_;
  const Size size = views.LabelSize();
  for (std::size_t k = 0; k < labels.size(); ++k) {
    const AxisLabel& label = labels[k];
    // Label positions count from the view's edge, so the frame's origin is added. A time label is
    // centred on its tick and rounded to half pixels: 97.8 becomes 195.6, then 196, then 98. A
    // level label is centred on its row in whole pixels.
    const Point origin =
        time ? Point{std::round((label.position + frame.x - size.width * 0.5f) * 2) / 2, BottomEdge(frame)}
             : Point{frame.x - size.width - kLevelLabelGap, std::round(label.position + frame.y - size.height * 0.5f)};
    TextView& view = views.At(*this, k);
    view.SetPosition(origin);
    // Views are reused between layouts and may have been hidden by an earlier one, so each is
    // shown first and the pane test below can hide it again.
    view.SetVisible(true);
    view.SetText(label.text);
    if (!time) {
      const Rect place = view.GetFrame();
      // A label must fit wholly within its pane. One 12 pixels high and centred on the pane's top
      // row starts 6 above it, so it is hidden.
      if (place.y < frame.y + paneTop || BottomEdge(place) > frame.y + paneBottom) view.SetVisible(false);
    }
  }
  views.HideFrom(labels.size());
}

void ScopeWindow::LayoutTimeAxisLabels() {
  const GraphPane& upper = *view_->UpperPane();
  // A view 480 wide gives 9.6, cut to 9 labels. The clamp to zero matters because converting a
  // negative float to an unsigned integer is undefined.
  const auto count = static_cast<std::uint32_t>(std::max(0.0f, view_->GetSize().width / kTimeLabelSpacing));
  double step = 0.0;
  if (InSamples()) {
    timeLabels_ = BuildSampleAxisLabels(upper.xAxis, upper.pixelWidth, count);
  } else {
    TimeAxisLabels built = BuildTimeAxisLabels(upper.xAxis, upper.pixelWidth, count, SampleRate(), words_);
    timeLabels_ = std::move(built.labels);
    step = built.stepSeconds;
  }
  ShowLabels(timeLabels_, timeLabelViews_, 0, 0);
  // The view takes one list of ticks: first the labelled positions, then the fine ones derived
  // from the label step. The step stays 0 in sample mode.
  std::vector<float> ticks = GridPositions(timeLabels_);
  const std::vector<float> fine = FineTimeTicks(InSamples(), SampleRate(), step);
  ticks.insert(ticks.end(), fine.begin(), fine.end());
  view_->SetTimeTicks(ticks);
}

void ScopeWindow::LayoutLevelAxisLabels() {
  upperLevelLabels_.clear();
  lowerLevelLabels_.clear();
  const GraphPane& upper = *view_->UpperPane();
  const GraphPane& lower = *view_->LowerPane();
  const Rect upperFrame = upper.GetFrame();
  const Rect lowerFrame = lower.GetFrame();
  BuildLevelAxisLabels(upperLevelLabels_, upper.yAxis, 0.0f, upper.pixelHeight,
                       static_cast<std::uint32_t>(std::max(0.0f, upperFrame.height / kLevelLabelSpacing)));
  // Outside split screen the lower list stays empty, and ShowLabels then hides every lower label
  // left from before.
  if (view_->GetViewMode() == ScopeView::kViewSplitScreen) {
    BuildLevelAxisLabels(lowerLevelLabels_, lower.yAxis, lowerFrame.y, lower.pixelHeight,
                         static_cast<std::uint32_t>(std::max(0.0f, lowerFrame.height / kLevelLabelSpacing)));
  }
  ShowLabels(upperLevelLabels_, upperLevelViews_, upperFrame.y, BottomEdge(upperFrame));
  ShowLabels(lowerLevelLabels_, lowerLevelViews_, lowerFrame.y, BottomEdge(lowerFrame));
}
