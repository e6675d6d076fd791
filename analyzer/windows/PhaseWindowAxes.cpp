// The phase tool's axes: the axis groups' fields in each form, the limits
// each form keeps, and the tick labels beside and under the pane.

#include <cmath>

#include "analyzer/framework/LocalizedStrings.h"
#include "analyzer/graph/Incrementors.h"
#include "analyzer/graph/MouseTrackWarpers.h"
#include "analyzer/graph/StringDisplays.h"
#include "analyzer/windows/PhaseWindow.h"

namespace {

// Pixels allowed for each label: a view 800 wide has room for 20, and that count decides how fine
// the labelled steps may be.
constexpr float kLabelSpacing = 40;
constexpr float kLabelOverhang = 30;
constexpr float kVerticalLabelGap = 42;
constexpr float kAxisLowestFrequency = 10.0f;

AnalysisWindow::FieldRules ZoomRules(float value, float reset) {
  return AnalysisWindow::FieldRules::Make(value, reset, 0.5f, 100.0f, new IncrementorZoom, new MouseTrackWarperZoom,
                                          new StringDisplayZoom);
}

// Radians shown in units of π.
AnalysisWindow::FieldRules PhaseRules(float value, float reset, float minimum, float maximum) {
  // The field's value stays in radians and only its text is scaled by 1/π, so limits pass to and
  // from the axis unconverted: 1.5708 reads as 0.50.
  return AnalysisWindow::FieldRules::Make(
      value, reset, minimum, maximum, new IncrementorSignal, new MouseTrackWarperSignal(0.001f),
      new GeneralStringDisplay(UString(u"%1.2f"), Grandel::LocalizedString("pi"), 1 / PhaseWindow::kPi));
}

// Whole hertz with a sign.
AnalysisWindow::FieldRules FrequencyRules(float value, float reset, float minimum, float maximum) {
  return AnalysisWindow::FieldRules::Make(value, reset, minimum, maximum, new IncrementorSignal,
                                          new GeneralMouseTrackWarper(10.0f),
                                          new GeneralStringDisplay(UString(u"%+0.0f"), UString(), 1.0));
}

float Centre(const GraphAxis& axis) { return (axis.max - axis.min) * 0.5f + axis.min; }

void PlaceLabelView(TextView& label, float x, float y, bool shown) {
  label.SetPosition(x, y);
  label.SetVisible(shown);
}

}  // namespace

// Puts the current form's kept limits on the axes first, then builds the rules of all eight fields
// from what the axes and the view hold, so the fields start from the limits in force. Ranges and
// resets differ between the forms, so the rules have to be set afresh for each.
void PhaseWindow::ConfigureAxisFields() {
  GraphPane& pane = view_->Pane();
  const AxisLimits limits = CurrentLimits();
  // A minimum goes straight to the axis, while a maximum goes through the view, so the change
  // flags are raised by hand below.
  pane.xAxis.SetMinimum(limits.xMin);
  view_->SetXMax(limits.xMax);
  pane.yAxis.SetMinimum(limits.yMin);
  view_->SetYMax(limits.yMax);
  view_->dataChanged = true;
  view_->axesChanged = true;

  const auto h = static_cast<float>(SampleRate() * 0.5);
  const auto pi = static_cast<float>(kPi);
  const GraphAxis& x = pane.xAxis;
  const GraphAxis& y = pane.yAxis;
  const bool polar = view_->Polar();
  SetFieldRules(horizontal_.Zoom(), ZoomRules(view_->GetXZoom(), polar ? 1.0f : 0.5f));
  if (polar) {
    SetFieldRules(horizontal_.Position(), FrequencyRules(Centre(x), 0, -h, h));
    SetFieldRules(horizontal_.Minimum(), FrequencyRules(x.min, -h, -h, h));
    SetFieldRules(horizontal_.Maximum(), FrequencyRules(x.max, h, -h, h));
    SetFieldRules(vertical_.Position(), FrequencyRules(Centre(y), 0, -h, h));
    SetFieldRules(vertical_.Maximum(), FrequencyRules(y.max, h, -h, h));
    SetFieldRules(vertical_.Minimum(), FrequencyRules(y.min, -h, -h, h));
  } else {
    SetFieldRules(horizontal_.Position(), PhaseRules(Centre(x), 0, -pi, pi));
    // The ends may reach twice as far as the centre, because a whole turn centred on π runs from 0
    // to 2π.
    SetFieldRules(horizontal_.Minimum(), PhaseRules(x.min, -pi, -2 * pi, 2 * pi));
    SetFieldRules(horizontal_.Maximum(), PhaseRules(x.max, pi, -2 * pi, 2 * pi));
    // The reset is the middle of the range from 10 to h: (h - 10) / 2 + 10 is h / 2 + 5, or 12005
    // at 48000 Hz.
    SetFieldRules(vertical_.Position(), FrequencyRules(Centre(y), h * 0.5f + 5, kAxisLowestFrequency, h));
    SetFieldRules(vertical_.Maximum(), FrequencyRules(y.max, h, kAxisLowestFrequency, h));
    SetFieldRules(vertical_.Minimum(), FrequencyRules(y.min, kAxisLowestFrequency, kAxisLowestFrequency, h));
  }
  SetFieldRules(vertical_.Zoom(), ZoomRules(view_->GetYZoom(), 1.0f));
}

void PhaseWindow::RefreshXLimits() {
  horizontal_.Minimum().SetValue(view_->Pane().xAxis.min);
  horizontal_.Maximum().SetValue(view_->Pane().xAxis.max);
}

void PhaseWindow::RefreshYLimits() {
  vertical_.Minimum().SetValue(view_->Pane().yAxis.min);
  vertical_.Maximum().SetValue(view_->Pane().yAxis.max);
}

void PhaseWindow::RefreshXZoomAndCentre() {
  horizontal_.Zoom().SetValue(view_->GetXZoom());
  horizontal_.Position().SetValue(Centre(view_->Pane().xAxis));
}

void PhaseWindow::RefreshYZoomAndCentre() {
  vertical_.Zoom().SetValue(view_->GetYZoom());
  vertical_.Position().SetValue(Centre(view_->Pane().yAxis));
}

// Stores all four ends, whichever axis changed, for ConfigureAxisFields to put back. They come
// from the pane and not from the fields, so a refused entry stores the limits still in force.
void PhaseWindow::KeepLimits() {
  const GraphPane& pane = view_->Pane();
  CurrentLimits() = {pane.xAxis.min, pane.xAxis.max, pane.yAxis.min, pane.yAxis.max};
}

// The view has to change first, because the limit fields and the labels are both read from the
// axis it alters.
bool PhaseWindow::ZoomX(float value) {
  view_->SetXZoom(value);
  RefreshXLimits();
  LayoutHorizontalLabels();
  return true;
}

bool PhaseWindow::ZoomY(float value) {
  view_->SetYZoom(value);
  RefreshYLimits();
  LayoutVerticalLabels();
  return true;
}

bool PhaseWindow::CentreX(float value) {
  view_->SetXCenter(value);
  RefreshXLimits();
  LayoutHorizontalLabels();
  return true;
}

bool PhaseWindow::CentreY(float value) {
  view_->SetYCenter(value);
  RefreshYLimits();
  LayoutVerticalLabels();
  return true;
}

bool PhaseWindow::SetAxisLimit(bool vertical, bool minimum, float value) {
  GraphAxis& axis = vertical ? view_->Pane().yAxis : view_->Pane().xAxis;
  if (minimum) {
    // The negated test also refuses NaN, which fails the comparison. A refusal comes before any
    // change, so axis, flags and labels stay as they were.
    if (!(value < axis.max - kAxisGap)) return false;
    axis.SetMinimum(value);
    view_->dataChanged = true;
    view_->axesChanged = true;
  } else {
    if (!(value > axis.min + kAxisGap)) return false;
    if (vertical) {
      view_->SetYMax(value);
    } else {
      view_->SetXMax(value);
    }
  }
  if (vertical) {
    RefreshYZoomAndCentre();
    LayoutVerticalLabels();
  } else {
    RefreshXZoomAndCentre();
    LayoutHorizontalLabels();
  }
  return true;
}

// Pixels from the pane's left or top edge. Vertical positions are turned over because pixels count
// downwards: a value a quarter of the way up a pane 400 high lands at 300.
double PhaseWindow::LabelPosition(double value, bool vertical) const {
  const GraphPane& pane = view_->Pane();
  const Size size = pane.GetSize();
  if (vertical) return (1.0 - pane.yAxis.Normalize(static_cast<float>(value))) * size.height;
  return pane.xAxis.Normalize(static_cast<float>(value)) * static_cast<double>(size.width);
}

void PhaseWindow::MakeLinearAxisLabels(std::vector<PhaseAxisLabel>& labels, std::uint32_t maxCount, bool vertical,
                                       double divisor) const {
  const GraphAxis& axis = vertical ? view_->Pane().yAxis : view_->Pane().xAxis;
  const double low = axis.min / divisor;
  const double high = axis.max / divisor;
  const double span = high - low;
  // Only a hand-edited or refused range makes one; log10 of it has no step.
  if (!std::isfinite(low) || !std::isfinite(high) || !(span > 0)) return;
  double step = std::pow(10.0, std::floor(std::log10(span)));
  std::int32_t extraDecimals = 1;
  constexpr struct {
    double divisor;
    std::int32_t extraDecimals;
  } kRefinements[] = {{10, 1}, {4, 2}, {2, 1}, {1, 1}};
  // The finest division that stays under maxCount wins, else the step stays a whole power of ten.
  // For -π to π in units of π with room for 20, the span is 2 and the step 1: tenths come to 20,
  // which is not below 20, so quarters are taken, coming to 8, and the labels run -1, -0.75 and on
  // to 1.
  for (const auto& refinement : kRefinements) {
    if (maxCount > refinement.divisor * span / step) {
      step /= refinement.divisor;
      extraDecimals = refinement.extraDecimals;
      break;
    }
  }
  // Starts at the first multiple of the step inside the range, so labels fall on round values and
  // not on the axis's own end.
  const double first = std::ceil(low / step) * step;
  const double count = std::round((std::floor(high / step) * step - first) / step);
  if (count < 0) return;
  for (std::int64_t k = 0; k <= static_cast<std::int64_t>(count); ++k) {
    // Multiplying from the first value keeps rounding errors from adding up; the divisor then
    // turns the value back into axis units.
    const double w = first + static_cast<double>(k) * step;
    labels.push_back({w * divisor, LabelPosition(w * divisor, vertical), FormatAxisNumber(extraDecimals, step, w)});
  }
}

void PhaseWindow::MakeLogAxisLabels(std::vector<PhaseAxisLabel>& labels, std::uint32_t maxCount, bool vertical) const {
  constexpr double kValues[] = {-10000, -1000, -100, -10, 0, 10, 100, 1000, 10000};
  // With room for nine or fewer, every other value is taken, which leaves -10000, -100, 0, 100 and
  // 10000: still symmetric, with zero kept.
  const std::size_t stride = maxCount > 9 ? 1 : 2;
  for (std::size_t i = 0; i < std::size(kValues); i += stride) {
    labels.push_back({kValues[i], LabelPosition(kValues[i], vertical), FormatAxisNumber(1, 1.0, kValues[i])});
  }
}

// Nine lines a decade on each side of zero, for decades below the sample rate: at 48000 Hz the
// last decade starts at 10000, making 72 values, some of them beyond half the sample rate.
std::vector<float> PhaseWindow::LogGridPositions() const {
  std::vector<float> grid;
  for (double decade = 10; SampleRate() > decade; decade *= 10) {
    for (int k = 1; k <= 9; ++k) {
      grid.push_back(static_cast<float>(k * decade));
      grid.push_back(static_cast<float>(-k * decade));
    }
  }
  return grid;
}

void PhaseWindow::LayoutHorizontalLabels() {
  const auto maxCount = static_cast<std::uint32_t>(view_->GetSize().width / kLabelSpacing);
  horizontalLabels_.clear();
  const bool polar = view_->Polar();
  const bool linear = view_->LinearFrequency();
  // Phase is linear whatever the frequency scale, so only the polar form can take the log labels
  // here.
  if (!polar) {
    MakeLinearAxisLabels(horizontalLabels_, maxCount, false, kPi);
  } else if (linear) {
    MakeLinearAxisLabels(horizontalLabels_, maxCount, false, 1.0);
  } else {
    MakeLogAxisLabels(horizontalLabels_, maxCount, false);
  }
  const Rect frame = view_->GetFrame();
  std::vector<float> grid;
  for (std::size_t i = 0; i < horizontalLabels_.size(); ++i) {
    const PhaseAxisLabel& label = horizontalLabels_[i];
    TextView& text = horizontalLabelViews_.At(*this, i);
    text.SetText(label.text);
    const double left = std::round((frame.x + label.position - AxisLabelViews::kBelowSize.width / 2) * 2) / 2;
    // A label centred on a value at the view's edge sticks out by half its width, so some overhang
    // is let through before a label is hidden.
    bool shown =
        left >= frame.x - kLabelOverhang && left + AxisLabelViews::kBelowSize.width <= frame.x + frame.width + kLabelOverhang;
    if (!polar) {
      // The phase axis has a grid only within ±π.
      const bool inTurn = std::fabs(label.value) <= kPi;
      shown = shown && inTurn;
      if (inTurn) grid.push_back(static_cast<float>(label.value));
    } else if (linear) {
      grid.push_back(static_cast<float>(label.value));
    }
    PlaceLabelView(text, static_cast<float>(left), frame.y + frame.height, shown);
  }
  horizontalLabelViews_.HideFrom(horizontalLabels_.size());
  // The log grid is denser than the log labels, so it is built separately. In the other cases
  // lines stand at labelled values, even where the label itself is hidden.
  view_->SetXTicks(polar && !linear ? LogGridPositions() : grid);
}

void PhaseWindow::LayoutVerticalLabels() {
  const Rect pane = view_->Pane().GetFrame();
  const auto maxCount = static_cast<std::uint32_t>(pane.height / kLabelSpacing);
  verticalLabels_.clear();
  const bool linear = view_->LinearFrequency();
  if (linear) {
    MakeLinearAxisLabels(verticalLabels_, maxCount, true, 1.0);
  } else {
    MakeLogAxisLabels(verticalLabels_, maxCount, true);
  }
  const Rect frame = view_->GetFrame();
  const float paneTop = frame.y + pane.y;
  std::vector<float> grid;
  for (std::size_t i = 0; i < verticalLabels_.size(); ++i) {
    const PhaseAxisLabel& label = verticalLabels_[i];
    TextView& text = verticalLabelViews_.At(*this, i);
    text.SetText(label.text);
    const double top = std::round(frame.y + label.position - AxisLabelViews::kLeftSize.height / 2);
    // No overhang here: a label that does not fit wholly between the pane's top and bottom is
    // hidden.
    const bool shown = top >= paneTop && top + AxisLabelViews::kLeftSize.height <= paneTop + pane.height;
    if (linear) grid.push_back(static_cast<float>(label.value));
    PlaceLabelView(text, frame.x - kVerticalLabelGap, static_cast<float>(top), shown);
  }
  verticalLabelViews_.HideFrom(verticalLabels_.size());
  view_->SetYTicks(linear ? grid : LogGridPositions());
}
void PhaseWindow::LayoutRefresh() {
  const GraphAxis& x = view_->Pane().xAxis;
  const double halfRange = view_->Polar() ? SampleRate() * 0.5 : kPi;
  // Full range over shown range: a polar axis from -12000 to 12000 at 48000 Hz gives 48000 /
  // 24000, a zoom of 2.
  horizontal_.Zoom().SetValue(static_cast<float>(2 * halfRange / (x.max - x.min)));
  horizontal_.Position().SetValue(Centre(x));
  LayoutHorizontalLabels();
  LayoutVerticalLabels();
  if (viewMenu_.mode == PhaseView::kLine || viewMenu_.mode == PhaseView::kScatter) PlaceMeter();
}
