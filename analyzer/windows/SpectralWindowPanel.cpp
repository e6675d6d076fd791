// The spectrum tool's panel: its layout table and the groups built on it.

#include <cstdint>
#include <functional>

#include "analyzer/framework/LocalizedStrings.h"
#include "analyzer/graph/Incrementors.h"
#include "analyzer/graph/MouseTrackWarpers.h"
#include "analyzer/graph/StringDisplays.h"
#include "analyzer/windows/NVEQGraphView.h"
#include "analyzer/windows/SpectralViewModes.h"
#include "analyzer/windows/SpectralWindow.h"

namespace {

using panel_layout::CheckBoxPlace;
using panel_layout::FieldRow;
using panel_layout::MenuPlace;

// The panel, top to bottom.
constexpr struct {
  CheckBoxPlace showSpectrum{{15, 32}, {28, 30}};
  CheckBoxPlace showSpectrogram{{15, 47}, {28, 45}};
  MenuPlace colorMenu{{20, 63}, Point{30, 60}};
  MenuPlace scaleMenu{{20, 78}, Point{30, 75}};
  FieldRow axes{92};
  float horizontalTop = 115;
  float verticalTop = 165;
  Point spectrogramTitle{20, 215};
  FieldRow floor{227};
  FieldRow opacity{241};
} kPanel;

// Before the first mode no axis field shows and the rows are named as limits.
constexpr AxisGroup::FirstLook kAxisFirstLook{AxisGroup::kMinMax, false};

// Other button states are turned away, so a handler built on this runs only when the box settles
// on or off.
bool PressesCheckBox(std::int32_t state) { return state == kButtonPressedOff || state == kButtonPressedOn; }

// Shared by the axes brightness and the spectrogram alpha, which differ only in their starting
// value. Each call makes its own three helper objects, since a field takes sole ownership of the
// ones it is given.
AnalysisWindow::FieldRules UnitRules(float value) {
  return {value, kSpectralUnitLimits.reset, kSpectralUnitLimits.minimum, kSpectralUnitLimits.maximum,
          std::make_unique<IncrementorPercentage>(), std::make_unique<MouseTrackWarperPercentage>(),
          std::make_unique<StringDisplayPercentage>()};
}

}  // namespace

// The groups come first and the view mode last: the axis groups are attached with a neutral first
// look, and this closing call is what gives them the mode to show. The mode is read before that
// too, for the limits of the floor field, so it must hold its starting value on entry.
void SpectralWindow::BuildPanel() {
  BuildViewGroup();
  BuildAxisGroups();
  BuildSpectrogramGroup();
  SetViewMode(view_.mode);
}

void SpectralWindow::BuildViewGroup() {
  viewTitle_ = MakeLabel("View", panel_layout::kViewTitle);
  view_.SetLabels({"Left", "Right", "SplitScreenH", "SplitScreenV", "Shared", "Max", "Subtract"});
  view_.Attach(ControlPanel(), panel_layout::kViewMenu, false, [this](std::int32_t mode) { SetViewMode(mode); });
  view_.Fill();
  MakePauseButton();
  // Makes the handler for one check box. The kind is captured by value because the handler runs
  // long after this method has returned, and the window is held by plain pointer, so it has to
  // outlive the boxes.
  auto show = [this](std::int32_t kind) {
    return [this, kind](std::int32_t state) {
      if (!PressesCheckBox(state)) return;
      // Both graphs take the new setting before either is started, so neither starts while the
      // other still has the old one. The start follows switching off as well as switching on.
      OnBothGraphs([&](NVEQGraphView& graph) { graph.SetDisplay(kind, state == kButtonPressedOn); });
      OnBothGraphs([](NVEQGraphView& graph) { graph.Start(); });
    };
  };
  showSpectrum_.Attach(ControlPanel(), "ShowFFT", kPanel.showSpectrum, shownAtStart_.spectrum,
                       show(NVEQGraphView::kSpectrumCurve));
  showSpectrogram_.Attach(ControlPanel(), "ShowSpectrogram", kPanel.showSpectrogram, shownAtStart_.spectrogram,
                          show(NVEQGraphView::kSpectrogram));

  color_.SetLabels({"Grayscale", "Color"});
  color_.Attach(ControlPanel(), kPanel.colorMenu, false, [this](std::int32_t mode) { SetColorMode(mode); });
  // Puts the mode the menu already holds into effect by the same method that a later choice calls.
  SetColorMode(color_.mode);
  color_.Fill();

  scale_.SetLabels({"Logarithmic", "Linear"});
  scale_.Attach(ControlPanel(), kPanel.scaleMenu, false, [this](std::int32_t mode) { SetFrequencyScale(mode); });
  // The starting scale comes from the first graph, not from the menu. The numbers follow the order
  // of the labels above, 0 for logarithmic and 1 for linear, so reordering the labels means
  // changing this line too.
  SetFrequencyScale(graph1_->IsLinearFrequency() ? 1 : 0);
  scale_.Fill();

  axesLabel_ = MakeLabel("Axes", kPanel.axes.LabelAt());
  PlaceField(axesField_, kPanel.axes.FieldAt(), true);
  // The first graph supplies the starting value for this field, as it does for the floor and the
  // alpha.
  SetFieldRules(axesField_, UnitRules(graph1_->GetAxesBrightness()));
}

// Both axes use the same kind of group and differ in their top edge and in the four handlers for
// zoom, position and the two limits. The handlers bind this window by plain pointer, so the groups
// must not be used after it is gone. The named members have to stay in the order in which their
// struct declares them.
void SpectralWindow::BuildAxisGroups() {
  // Every change of an axis is kept as the view mode's stored settings, taken or not.
  horizontal_.Attach(ControlPanel(), kPanel.horizontalTop,
                     {.zoom = std::bind_front(&SpectralWindow::ZoomFrequency, this),
                      .position = std::bind_front(&SpectralWindow::CentreFrequency, this),
                      .minimum = std::bind_front(&SpectralWindow::LowestFrequency, this),
                      .maximum = std::bind_front(&SpectralWindow::HighestFrequency, this),
                      .afterEach = std::bind_front(&SpectralWindow::TakeStoredSettingsFromGraph, this)},
                     kAxisFirstLook);
  vertical_.Attach(ControlPanel(), kPanel.verticalTop,
                   {.zoom = std::bind_front(&SpectralWindow::ZoomLevel, this),
                    .position = std::bind_front(&SpectralWindow::CentreLevel, this),
                    .minimum = std::bind_front(&SpectralWindow::LowestLevel, this),
                    .maximum = std::bind_front(&SpectralWindow::HighestLevel, this),
                    .afterEach = std::bind_front(&SpectralWindow::TakeStoredSettingsFromGraph, this)},
                   kAxisFirstLook);
}

void SpectralWindow::BuildSpectrogramGroup() {
  spectrogramTitle_ = MakeLabel("Spectrogram", kPanel.spectrogramTitle);
  PlaceField(floorField_, kPanel.floor.FieldAt(), true);
  // Half the usable sample rate is the highest frequency a spectrum can hold: a usable rate of
  // 48000 passes 24000. Only the floor limits are taken from the result. The field shows whole
  // numbers followed by a space and the localised unit.
  const SpectralFieldLimits limits = SpectralFieldLimitsFor(UsableSampleRate(SampleRate()) * 0.5, view_.mode);
  SetFieldRules(floorField_, {graph1_->GetFloor(), limits.floor.reset, limits.floor.minimum, limits.floor.maximum,
                              std::make_unique<IncrementorSample>(), std::make_unique<GeneralMouseTrackWarper>(0.5f),
                              std::make_unique<GeneralStringDisplay>(
                                  UString(u"%0.0f"), UString(u" ") + Grandel::LocalizedString("DB"), 1.0)});
  PlaceField(opacityField_, kPanel.opacity.FieldAt(), true);
  SetFieldRules(opacityField_, UnitRules(graph1_->GetSpectrogramAlpha()));
  floorLabel_ = MakeLabel("Floor", kPanel.floor.LabelAt());
  opacityLabel_ = MakeLabel("Alpha", kPanel.opacity.LabelAt());
}

// Each entry gives a group's title, the control beside it if there is one, and its lowest field.
// The spectrogram group has no such control and passes null, so a user of the frames must allow
// for that. The pointers own nothing and mean something only once the panel is built.
std::vector<AnalysisWindow::GroupFrame> SpectralWindow::GroupFrames() {
  return {{viewTitle_.get(), Pause(), &axesField_},
          {horizontal_.Title(), horizontal_.Menu().Button(), &horizontal_.Lowest()},
          {vertical_.Title(), vertical_.Menu().Button(), &vertical_.Lowest()},
          {spectrogramTitle_.get(), nullptr, &opacityField_}};
}

// The two axes are not listed alike: the horizontal one gives its minimum before its maximum, the
// vertical one its maximum first. Code that goes by position depends on this order.
SpectralWindow::Fields SpectralWindow::PanelFields() {
  return {axesField_,           horizontal_.Zoom(),    horizontal_.Position(), horizontal_.Minimum(),
          horizontal_.Maximum(), vertical_.Zoom(),      vertical_.Position(),   vertical_.Maximum(),
          vertical_.Minimum(),   floorField_,           opacityField_};
}

// Valid only after the view group is built, since the box is dereferenced without a test.
ButtonView& SpectralWindow::ShowSpectrumBox() const { return *showSpectrum_.Box(); }

ButtonView& SpectralWindow::ShowSpectrogramBox() const { return *showSpectrogram_.Box(); }
