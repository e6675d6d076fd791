#include "analyzer/windows/PhaseWindow.h"

#include <cmath>

#include "analyzer/Source/NVEQAnalysisController.h"
#include "analyzer/Source/PreferenceKeys.h"
#include "analyzer/framework/LocalizedStrings.h"
#include "analyzer/graph/Incrementors.h"
#include "analyzer/graph/MouseTrackWarpers.h"
#include "analyzer/graph/StringDisplays.h"
#include "analyzer/windows/WindowPreferences.h"

using namespace PreferenceKeyTable;

namespace {

constexpr float kLabelSpacing = 40;
constexpr Size kHorizontalLabelSize{50, 14};
constexpr Size kVerticalLabelSize{40, 14};
constexpr float kHorizontalLabelBaseline = 10;
constexpr float kLabelOverhang = 30;
constexpr float kVerticalLabelGap = 42;
constexpr float kMeterGap = 3;
constexpr float kMeterWidth = 6;
constexpr std::int32_t kAxisLabelFontSize = 11;
constexpr float kLowestFrequency = 10.0f;

using panel_layout::FieldRow;
using panel_layout::MenuPlace;

// The panel, top to bottom: the four display menus share the "View" title.
constexpr struct {
  Point viewTitle{20, 0};
  MenuPlace viewMenu{{20, 18}, Point{30, 15}};
  MenuPlace colorMenu{{20, 33}, Point{30, 30}};
  MenuPlace frequencyMenu{{20, 48}, Point{30, 45}};
  MenuPlace coordinatesMenu{{20, 63}, Point{30, 60}};
  FieldRow axes{75, 77};
  float horizontalTop = 100;
  float verticalTop = 150;
  Point filtersTitle{20, 200};
  FieldRow floor{212};
  FieldRow maxStep{226};
} kPanel;

AnalysisWindow::FrameStyle PhaseFrameStyle() {
  AnalysisWindow::FrameStyle style;
  style.widthKey = &kPhaseWindowWidth;
  style.heightKey = &kPhaseWindowHeight;
  return style;
}

UString Localized(const char* key) { return Grandel::LocalizedString(key); }

AnalysisWindow::FieldRules ZoomRules(float value, float reset) {
  return AnalysisWindow::FieldRules::Make(value, reset, 0.5f, 100.0f, new IncrementorZoom, new MouseTrackWarperZoom,
                                          new StringDisplayZoom);
}

// Radians shown in units of π.
AnalysisWindow::FieldRules PhaseRules(float value, float reset, float minimum, float maximum) {
  return AnalysisWindow::FieldRules::Make(
      value, reset, minimum, maximum, new IncrementorSignal, new MouseTrackWarperSignal(0.001f),
      new GeneralStringDisplay(UString(u"%1.2f"), Localized("pi"), 1 / PhaseWindow::kPi));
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

PhaseWindow::PhaseWindow(const AnalysisWindowArgs& args) : AnalysisWindow(args, PhaseFrameStyle()) {
  channelNames_.SetDevice(GetDevice());
  viewMenu_.mode = PhaseView::kScatter;
  colorMenu_.mode = PhaseView::kColor;
  viewMenu_.SetLabels({"Line", "Scatter"});
  colorMenu_.SetLabels({"Grayscale", "Color"});
  frequencyMenu_.SetLabels({"Logarithmic", "Linear"});
  coordinatesMenu_.SetLabels({"Rectangular", "Polar"});

  view_ = std::make_unique<PhaseView>(GetDevice());
  view_->AttachTo(*this, kPlotOrigin);
  view_->SetSize(args.width - kPlotOrigin.x - 193, args.height - kPlotOrigin.y - 40);
  view_->SetVisible(true);
  SetMainView(view_.get());

  meter_ = std::make_unique<CorrelationLevelMeter>();
  meter_->AttachTo(*this, 0, 0);
  meter_->SetVisible(true);
  meter_->color = kMeterColor;
  meter_->Invalidate();
  view_->correlationMeter = meter_.get();

  notice_ = std::make_unique<ScopeStatusNotification>(this, view_.get());
  SetStatusNotice(notice_.get());
  CentreStatusNotice();

  Open();
}

PhaseWindow::~PhaseWindow() {
  CloseFrame();
  notice_->ReleaseDevice();
  channelNames_.Detach(this);
}

void PhaseWindow::BuildPanel() {
  BuildDisplayGroup();
  BuildAxisGroups();
  BuildFiltersGroup();
  SetViewMode(viewMenu_.mode);
  viewMenu_.Fill();
  ConfigureAxisFields();
  LayoutHorizontalLabels();
  LayoutVerticalLabels();
}

void PhaseWindow::BuildDisplayGroup() {
  viewTitle_ = MakeLabel("View", kPanel.viewTitle);
  viewMenu_.Attach(ControlPanel(), kPanel.viewMenu, false, [this](std::int32_t mode) { SetViewMode(mode); });
  MakePauseButton();
  colorMenu_.Attach(ControlPanel(), kPanel.colorMenu, false, [this](std::int32_t mode) { SetColorMode(mode); });
  SetColorMode(colorMenu_.mode);
  colorMenu_.Fill();
  frequencyMenu_.Attach(ControlPanel(), kPanel.frequencyMenu, false,
                        [this](std::int32_t mode) { SetFrequencyScale(mode); });
  SetFrequencyScale(view_->LinearFrequency() ? 1 : 0);
  frequencyMenu_.Fill();
  coordinatesMenu_.Attach(ControlPanel(), kPanel.coordinatesMenu, false,
                          [this](std::int32_t mode) { SetCoordinates(mode); });
  SetCoordinates(view_->Polar() ? 1 : 0);
  coordinatesMenu_.Fill();
  axesLabel_ = MakeLabel("Axes", kPanel.axes.LabelAt());
  PlaceField(axesField_, kPanel.axes.FieldAt(), true);
  SetFieldRules(axesField_,
                AnalysisWindow::FieldRules::Make(view_->axesBrightness, 1.0f, 0, 1, new IncrementorPercentage,
                                                 new MouseTrackWarperPercentage, new StringDisplayPercentage));
}

void PhaseWindow::BuildAxisGroups() {
  // Every change of an axis is kept as the current form's limits, taken or not.
  auto kept = [this](bool (PhaseWindow::*change)(float)) {
    return [this, change](float value) {
      const bool taken = (this->*change)(value);
      KeepLimits();
      return taken;
    };
  };
  horizontal_.Attach(ControlPanel(), kPanel.horizontalTop,
                     {.zoom = kept(&PhaseWindow::ZoomX),
                      .position = kept(&PhaseWindow::CentreX),
                      .minimum = kept(&PhaseWindow::MinimumX),
                      .maximum = kept(&PhaseWindow::MaximumX)});
  // The vertical menu hides its selection: its item shows the mode.
  vertical_.Attach(ControlPanel(), kPanel.verticalTop,
                   {.zoom = kept(&PhaseWindow::ZoomY),
                    .position = kept(&PhaseWindow::CentreY),
                    .minimum = kept(&PhaseWindow::MinimumY),
                    .maximum = kept(&PhaseWindow::MaximumY)},
                   {}, true);
  horizontal_.LinkZoomOnShift(vertical_);
  vertical_.LinkZoomOnShift(horizontal_);
}

void PhaseWindow::BuildFiltersGroup() {
  filtersLabel_ = MakeLabel("Filters", kPanel.filtersTitle);
  PlaceField(floorField_, kPanel.floor.FieldAt(), true);
  SetFieldRules(floorField_, AnalysisWindow::FieldRules::Make(
                                 view_->GetFilterFloor(), -80.0f, -144.0f, 0.0f, new IncrementorSample,
                                 new GeneralMouseTrackWarper(0.5f),
                                 new GeneralStringDisplay(UString(u"%0.0f"), UString(u" ") + Localized("DB"), 1.0)));
  floorLabel_ = MakeLabel("Floor", kPanel.floor.LabelAt());
  PlaceField(maxStepField_, kPanel.maxStep.FieldAt(), true);
  SetFieldRules(maxStepField_,
                AnalysisWindow::FieldRules::Make(view_->GetMaxDeltaTheta(), 0.2f, 0.0f, 1.0f, new IncrementorSignal,
                                                 new MouseTrackWarperSignal(0.01f),
                                                 new GeneralStringDisplay(UString(u"%1.3f"), Localized("pi"), 1.0)));
  maxStepLabel_ = MakeLabel("MaxDeltaTheta", kPanel.maxStep.LabelAt());
}

std::vector<AnalysisWindow::GroupFrame> PhaseWindow::GroupFrames() {
  return {{viewTitle_.get(), Pause(), &axesField_},
          {horizontal_.Title(), horizontal_.Menu().Button(), &horizontal_.Lowest()},
          {vertical_.Title(), vertical_.Menu().Button(), &vertical_.Lowest()},
          {filtersLabel_.get(), nullptr, &maxStepField_}};
}

// --- settings

void PhaseWindow::ReadPreferences(WindowPreferences& preferences) {
  preferences.ReadRange(kPhaseXMinRect, kPhaseXMaxRect, rectangular_.xMin, rectangular_.xMax, kAxisGap);
  preferences.ReadRange(kPhaseYMinRect, kPhaseYMaxRect, rectangular_.yMin, rectangular_.yMax, kAxisGap);
  preferences.ReadRange(kPhaseXMinPolar, kPhaseXMaxPolar, polar_.xMin, polar_.xMax, kAxisGap);
  preferences.ReadRange(kPhaseYMinPolar, kPhaseYMaxPolar, polar_.yMin, polar_.yMax, kAxisGap);
  if (preferences.ReadFloat(kPhaseAxesBrightness, view_->axesBrightness)) {
    view_->UpdateAxesBrightness();
    view_->axesChanged = true;
  }
  preferences.ReadInt(kPhaseHorizontalMode, horizontal_.Menu().mode);
  preferences.ReadInt(kPhaseVerticalMode, vertical_.Menu().mode);
  preferences.ReadInt(kPhaseViewMode, viewMenu_.mode);
  preferences.ReadInt(kPhaseColorMode, colorMenu_.mode);
  std::int32_t scale = 0;
  if (preferences.ReadInt(kPhaseFreqMode, scale)) view_->SetLinearFrequency(scale == 1);
  std::int32_t form = 0;
  if (preferences.ReadInt(kPhaseCoordMode, form)) view_->SetPolar(form == 1);
  for (auto [key, target] :
       {std::pair{&kPhaseFilterFloor, &view_->filterFloor}, std::pair{&kPhaseFilterMaxDelta, &view_->maxDeltaTheta}}) {
    if (!preferences.ReadFloat(*key, *target)) continue;
    view_->UpdatePlotStyle();
    view_->dataChanged = true;
  }
}

void PhaseWindow::WritePreferences(WindowPreferences& preferences) {
  preferences.WriteFloat(kPhaseXMinRect, rectangular_.xMin);
  preferences.WriteFloat(kPhaseXMaxRect, rectangular_.xMax);
  preferences.WriteFloat(kPhaseYMinRect, rectangular_.yMin);
  preferences.WriteFloat(kPhaseYMaxRect, rectangular_.yMax);
  preferences.WriteFloat(kPhaseXMinPolar, polar_.xMin);
  preferences.WriteFloat(kPhaseXMaxPolar, polar_.xMax);
  preferences.WriteFloat(kPhaseYMinPolar, polar_.yMin);
  preferences.WriteFloat(kPhaseYMaxPolar, polar_.yMax);
  preferences.WriteFloat(kPhaseAxesBrightness, view_->axesBrightness);
  preferences.WriteInt(kPhaseHorizontalMode, horizontal_.Mode());
  preferences.WriteInt(kPhaseVerticalMode, vertical_.Mode());
  preferences.WriteInt(kPhaseViewMode, viewMenu_.mode);
  preferences.WriteInt(kPhaseColorMode, colorMenu_.mode);
  preferences.WriteInt(kPhaseFreqMode, view_->LinearFrequency() ? 1 : 0);
  preferences.WriteInt(kPhaseCoordMode, view_->Polar() ? 1 : 0);
  preferences.WriteFloat(kPhaseFilterFloor, view_->GetFilterFloor());
  preferences.WriteFloat(kPhaseFilterMaxDelta, view_->GetMaxDeltaTheta());
}

// --- the frame's hooks

void PhaseWindow::DeviceAttached(Device& device) {
  notice_->SetDevice(&device);
  channelNames_.Attach(this);
}

void PhaseWindow::SampleRateChanged() {
  ConfigureAxisFields();
  LayoutHorizontalLabels();
  LayoutVerticalLabels();
}

void PhaseWindow::AttachViews(NVEQAnalysisControllerClient& controller, bool attach) {
  controller.SetPhaseView(attach ? view_.get() : nullptr);
}

void PhaseWindow::SetPaused(bool paused) { view_->paused = paused; }

void PhaseWindow::LayoutRefresh() {
  const GraphAxis& x = view_->Pane().xAxis;
  const double halfRange = view_->Polar() ? SampleRate() * 0.5 : kPi;
  horizontal_.Zoom().SetValue(static_cast<float>(2 * halfRange / (x.max - x.min)));
  horizontal_.Position().SetValue(Centre(x));
  LayoutHorizontalLabels();
  LayoutVerticalLabels();
  if (viewMenu_.mode == PhaseView::kLine || viewMenu_.mode == PhaseView::kScatter) PlaceMeter();
}

void PhaseWindow::PlaceMeter() {
  const Rect view = view_->GetFrame();
  const Rect pane = view_->Pane().GetFrame();
  meter_->SetPosition(view.x + view.width + kMeterGap, view.y + pane.y);
  meter_->SetSize(kMeterWidth, pane.height);
}

// --- modes

void PhaseWindow::SetViewMode(std::int32_t mode) {
  viewMenu_.mode = mode;
  viewMenu_.ShowCurrentItem();
  view_->SetViewMode(mode == PhaseView::kScatter ? PhaseView::kScatter : PhaseView::kLine);
  if (mode == PhaseView::kLine || mode == PhaseView::kScatter) {
    PlaceMeter();
    meter_->SetVisible(true);
    meter_->color = kMeterColor;
    meter_->Invalidate();
  }
  LayoutVerticalLabels();
}

void PhaseWindow::SetColorMode(std::int32_t mode) {
  colorMenu_.mode = mode;
  colorMenu_.ShowCurrentItem();
  view_->colorMode = mode == PhaseView::kColor ? PhaseView::kColor : PhaseView::kGrayscale;
  view_->UpdatePlotStyle();
  view_->dataChanged = true;
}

void PhaseWindow::SetFrequencyScale(std::int32_t mode) {
  frequencyMenu_.mode = mode;
  frequencyMenu_.ShowCurrentItem();
  view_->SetLinearFrequency(mode == 1);
  LayoutHorizontalLabels();
  LayoutVerticalLabels();
}

void PhaseWindow::SetCoordinates(std::int32_t mode) {
  coordinatesMenu_.mode = mode;
  coordinatesMenu_.ShowCurrentItem();
  view_->SetPolar(mode == 1);
  ConfigureAxisFields();
  LayoutHorizontalLabels();
  LayoutVerticalLabels();
}

// --- axis fields

void PhaseWindow::ConfigureAxisFields() {
  GraphPane& pane = view_->Pane();
  const AxisLimits limits = CurrentLimits();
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
    SetFieldRules(horizontal_.Minimum(), PhaseRules(x.min, -pi, -2 * pi, 2 * pi));
    SetFieldRules(horizontal_.Maximum(), PhaseRules(x.max, pi, -2 * pi, 2 * pi));
    SetFieldRules(vertical_.Position(), FrequencyRules(Centre(y), h * 0.5f + 5, kLowestFrequency, h));
    SetFieldRules(vertical_.Maximum(), FrequencyRules(y.max, h, kLowestFrequency, h));
    SetFieldRules(vertical_.Minimum(), FrequencyRules(y.min, kLowestFrequency, kLowestFrequency, h));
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

bool PhaseWindow::NumericFieldChanged(NumericField* field, float value, std::int32_t) {
  bool taken = true;
  if (field == &axesField_) {
    view_->axesBrightness = value;
    view_->UpdateAxesBrightness();
    view_->axesChanged = true;
  } else if (field == &floorField_ || field == &maxStepField_) {
    (field == &floorField_ ? view_->filterFloor : view_->maxDeltaTheta) = value;
    view_->UpdatePlotStyle();
    view_->dataChanged = true;
  } else {
    taken = false;
  }
  KeepLimits();
  return taken;
}

void PhaseWindow::KeepLimits() {
  const GraphPane& pane = view_->Pane();
  CurrentLimits() = {pane.xAxis.min, pane.xAxis.max, pane.yAxis.min, pane.yAxis.max};
}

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

bool PhaseWindow::MinimumX(float value) { return SetAxisLimit(false, true, value); }
bool PhaseWindow::MaximumX(float value) { return SetAxisLimit(false, false, value); }
bool PhaseWindow::MinimumY(float value) { return SetAxisLimit(true, true, value); }
bool PhaseWindow::MaximumY(float value) { return SetAxisLimit(true, false, value); }

bool PhaseWindow::SetAxisLimit(bool vertical, bool minimum, float value) {
  GraphAxis& axis = vertical ? view_->Pane().yAxis : view_->Pane().xAxis;
  if (minimum) {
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

// --- axis labels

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
  for (const auto& refinement : kRefinements) {
    if (maxCount > refinement.divisor * span / step) {
      step /= refinement.divisor;
      extraDecimals = refinement.extraDecimals;
      break;
    }
  }
  const double first = std::ceil(low / step) * step;
  const double count = std::round((std::floor(high / step) * step - first) / step);
  if (count < 0) return;
  for (std::int64_t k = 0; k <= static_cast<std::int64_t>(count); ++k) {
    const double w = first + static_cast<double>(k) * step;
    labels.push_back({w * divisor, LabelPosition(w * divisor, vertical), FormatAxisNumber(extraDecimals, step, w)});
  }
}

void PhaseWindow::MakeLogAxisLabels(std::vector<PhaseAxisLabel>& labels, std::uint32_t maxCount, bool vertical) const {
  constexpr double kValues[] = {-10000, -1000, -100, -10, 0, 10, 100, 1000, 10000};
  const std::size_t stride = maxCount > 9 ? 1 : 2;
  for (std::size_t i = 0; i < std::size(kValues); i += stride) {
    labels.push_back({kValues[i], LabelPosition(kValues[i], vertical), FormatAxisNumber(1, 1.0, kValues[i])});
  }
}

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

TextView& PhaseWindow::LabelView(std::vector<std::unique_ptr<TextView>>& views, std::size_t index, bool vertical) {
  if (index < views.size()) return *views[index];
  auto text = std::make_unique<TextView>();
  text->AttachTo(*this, 0, 0);
  text->SetSize(vertical ? kVerticalLabelSize : kHorizontalLabelSize);
  text->alignment = vertical ? TextView::kAlignRight : TextView::kAlignCentre;
  text->baselineMode = !vertical;
  text->baselineOffset = vertical ? 0 : kHorizontalLabelBaseline;
  text->SetFontSize(kAxisLabelFontSize);
  text->SetColor(kLabelColor);
  views.push_back(std::move(text));
  return *views.back();
}

void PhaseWindow::HideLabelViewsFrom(std::vector<std::unique_ptr<TextView>>& views, std::size_t first) {
  for (std::size_t i = first; i < views.size(); ++i) views[i]->SetVisible(false);
}

void PhaseWindow::LayoutHorizontalLabels() {
  const auto maxCount = static_cast<std::uint32_t>(view_->GetSize().width / kLabelSpacing);
  horizontalLabels_.clear();
  const bool polar = view_->Polar();
  const bool linear = view_->LinearFrequency();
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
    TextView& text = LabelView(horizontalLabelViews_, i, false);
    text.SetText(label.text);
    const double left = std::round((frame.x + label.position - kHorizontalLabelSize.width / 2) * 2) / 2;
    bool shown =
        left >= frame.x - kLabelOverhang && left + kHorizontalLabelSize.width <= frame.x + frame.width + kLabelOverhang;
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
  HideLabelViewsFrom(horizontalLabelViews_, horizontalLabels_.size());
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
    TextView& text = LabelView(verticalLabelViews_, i, true);
    text.SetText(label.text);
    const double top = std::round(frame.y + label.position - kVerticalLabelSize.height / 2);
    const bool shown = top >= paneTop && top + kVerticalLabelSize.height <= paneTop + pane.height;
    if (linear) grid.push_back(static_cast<float>(label.value));
    PlaceLabelView(text, frame.x - kVerticalLabelGap, static_cast<float>(top), shown);
  }
  HideLabelViewsFrom(verticalLabelViews_, verticalLabels_.size());
  view_->SetYTicks(linear ? grid : LogGridPositions());
}
