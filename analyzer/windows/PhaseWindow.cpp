/*
 * Connects the phase view, its correlation meter and the panel's menus and fields with the stored
 * settings. Each mode setter updates its menu first, then the view, then whatever depends on the
 * view, such as axis fields and labels. Settings written straight into the view's fields need the
 * matching update call and a request flag as well, or the plot is not rebuilt. Axis limits live in
 * one record per form, and view_->Polar() decides which of them is current.
 */
#include "analyzer/windows/PhaseWindow.h"

#include <cmath>

#include "analyzer/Source/NVEQAnalysisController.h"
#include "analyzer/Source/PreferenceKeys.h"
#include "analyzer/windows/WindowPreferences.h"

using namespace PreferenceKeyTable;

namespace {

constexpr float kMeterGap = 3;
constexpr float kMeterWidth = 6;

AnalysisWindow::FrameStyle PhaseFrameStyle() {
  AnalysisWindow::FrameStyle style;
  style.widthKey = &kPhaseWindowWidth;
  style.heightKey = &kPhaseWindowHeight;
  return style;
}

}  // namespace

PhaseWindow::PhaseWindow(const AnalysisWindowArgs& args) : AnalysisWindow(args, PhaseFrameStyle()) {
  channelNames_.SetDevice(GetDevice());
  // Mode numbers are positions in the label lists below, so "Line" must stay at 0 as kLine and
  // "Scatter" at 1 as kScatter.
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

  // Comes last, because the hooks use view_, meter_ and notice_ without checking for null.
  Open();
}

PhaseWindow::~PhaseWindow() {
  // Has to run here: the base class's destructor starts only after the view, the meter and the
  // notice are destroyed.
  CloseFrame();
  notice_->ReleaseDevice();
  channelNames_.Detach(this);
}

// --- settings

void PhaseWindow::ReadPreferences(WindowPreferences& preferences) {
  preferences.ReadRange(kPhaseXMinRect, kPhaseXMaxRect, rectangular_.xMin, rectangular_.xMax, kAxisGap);
  preferences.ReadRange(kPhaseYMinRect, kPhaseYMaxRect, rectangular_.yMin, rectangular_.yMax, kAxisGap);
  preferences.ReadRange(kPhaseXMinPolar, kPhaseXMaxPolar, polar_.xMin, polar_.xMax, kAxisGap);
  preferences.ReadRange(kPhaseYMinPolar, kPhaseYMaxPolar, polar_.yMin, polar_.yMax, kAxisGap);
  if (preferences.ReadFloat(kPhaseAxesBrightness, view_->axesBrightness)) {
    view_->UpdateAxesBrightness();
    // UpdateAxesBrightness only swaps styles; the flag makes the next block redraw.
    view_->axesChanged = true;
  }
  preferences.ReadInt(kPhaseHorizontalMode, horizontal_.Menu().mode);
  preferences.ReadInt(kPhaseVerticalMode, vertical_.Menu().mode);
  preferences.ReadInt(kPhaseViewMode, viewMenu_.mode);
  preferences.ReadInt(kPhaseColorMode, colorMenu_.mode);
  std::int32_t scale = 0;
  // When ReadInt gives false the view keeps its scale; otherwise 1 is linear and other numbers are
  // logarithmic.
  if (preferences.ReadInt(kPhaseFreqMode, scale)) view_->SetLinearFrequency(scale == 1);
  std::int32_t form = 0;
  if (preferences.ReadInt(kPhaseCoordMode, form)) view_->SetPolar(form == 1);
  for (auto [key, target] :
       {std::pair{&kPhaseFilterFloor, &view_->filterFloor}, std::pair{&kPhaseFilterMaxDelta, &view_->maxDeltaTheta}}) {
    if (!preferences.ReadFloat(*key, *target)) continue;
    // Plot styles take the floor and the phase step when they are made, so a value read needs a
    // new style.
    view_->UpdatePlotStyle();
    view_->dataChanged = true;
  }
}

// Both forms' limits are written, not just the current one's. Scale and form come from the view,
// plot and colours from the menus.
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

// Half the rate sets the full range of each axis but the rectangular phase one, so fields and
// labels of both axes are redone.
void PhaseWindow::SampleRateChanged() {
  ConfigureAxisFields();
  LayoutHorizontalLabels();
  LayoutVerticalLabels();
}

void PhaseWindow::AttachViews(NVEQAnalysisControllerClient& controller, bool attach) {
  controller.SetPhaseView(attach ? view_.get() : nullptr);
}

void PhaseWindow::SetPaused(bool paused) { view_->paused = paused; }

void PhaseWindow::PlaceMeter() {
  const Rect view = view_->GetFrame();
  const Rect pane = view_->Pane().GetFrame();
  // The pane's frame is relative to the view, so the offsets add up. A view at x 40, 500 wide,
  // puts the meter at 543.
  meter_->SetPosition(view.x + view.width + kMeterGap, view.y + pane.y);
  meter_->SetSize(kMeterWidth, pane.height);
}

// --- modes

void PhaseWindow::SetViewMode(std::int32_t mode) {
  // The menu keeps the number as given, while the view draws lines for anything but kScatter: 5
  // would give lines, an empty menu text and an unmoved meter.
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
  // Polar x is a frequency axis too, so its labels change with the scale as well.
  LayoutHorizontalLabels();
  LayoutVerticalLabels();
}

void PhaseWindow::SetCoordinates(std::int32_t mode) {
  coordinatesMenu_.mode = mode;
  coordinatesMenu_.ShowCurrentItem();
  // The view switches first: CurrentLimits picks its record by view_->Polar(), so the fields then
  // bind to the new form's limits.
  view_->SetPolar(mode == 1);
  ConfigureAxisFields();
  LayoutHorizontalLabels();
  LayoutVerticalLabels();
}

// --- the fields besides the axis groups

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
  // Runs for fields not handled above as well.
  KeepLimits();
  return taken;
}
