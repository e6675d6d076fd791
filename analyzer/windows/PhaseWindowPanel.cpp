// The phase tool's panel: its layout table and the groups built on it.

#include <functional>

#include "analyzer/framework/LocalizedStrings.h"
#include "analyzer/graph/Incrementors.h"
#include "analyzer/graph/MouseTrackWarpers.h"
#include "analyzer/graph/StringDisplays.h"
#include "analyzer/windows/PhaseWindow.h"

namespace {

using panel_layout::FieldRow;
using panel_layout::MenuPlace;

// The panel, top to bottom: the four display menus share the "View" title.
constexpr struct {
  // The menus step down 15 at a time, and in each row the second point sits 10 right of and 3
  // above the first, so moving a row means changing both.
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

}  // namespace

// The order matters: the fields must be attached before ConfigureAxisFields gives them rules, and
// the labels come last because their values and places follow from the limits it sets.
void PhaseWindow::BuildPanel() {
  BuildDisplayGroup();
  BuildAxisGroups();
  BuildFiltersGroup();
  // The other menus apply their mode while being built; this one waits until all the groups stand.
  SetViewMode(viewMenu_.mode);
  viewMenu_.Fill();
  ConfigureAxisFields();
  LayoutHorizontalLabels();
  LayoutVerticalLabels();
}

// The colour, frequency and coordinates menus are each attached, have their current mode applied
// through the same function their handler calls, and are then filled.
void PhaseWindow::BuildDisplayGroup() {
  viewTitle_ = MakeLabel("View", panel_layout::kViewTitle);
  viewMenu_.Attach(ControlPanel(), panel_layout::kViewMenu, false, [this](std::int32_t mode) { SetViewMode(mode); });
  MakePauseButton();
  colorMenu_.Attach(ControlPanel(), kPanel.colorMenu, false, [this](std::int32_t mode) { SetColorMode(mode); });
  SetColorMode(colorMenu_.mode);
  colorMenu_.Fill();
  frequencyMenu_.Attach(ControlPanel(), kPanel.frequencyMenu, false,
                        [this](std::int32_t mode) { SetFrequencyScale(mode); });
  // The mode is taken from the view and not from the menu: 1 is linear, 0 is not. The coordinates
  // below follow the same pattern, with 1 for polar.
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

// Both groups share SetAxisLimit: the first bound flag says vertical, the second minimum, so the
// horizontal maximum is false, false. The handlers hold a plain pointer to the window, so they
// must not be called once it is gone.
void PhaseWindow::BuildAxisGroups() {
  // Every change of an axis is kept as the current form's limits, taken or not.
  horizontal_.Attach(ControlPanel(), kPanel.horizontalTop,
                     {.zoom = std::bind_front(&PhaseWindow::ZoomX, this),
                      .position = std::bind_front(&PhaseWindow::CentreX, this),
                      .minimum = std::bind_front(&PhaseWindow::SetAxisLimit, this, false, true),
                      .maximum = std::bind_front(&PhaseWindow::SetAxisLimit, this, false, false),
                      .afterEach = std::bind_front(&PhaseWindow::KeepLimits, this)});
  // The vertical menu hides its selection: its item shows the mode.
  vertical_.Attach(ControlPanel(), kPanel.verticalTop,
                   {.zoom = std::bind_front(&PhaseWindow::ZoomY, this),
                    .position = std::bind_front(&PhaseWindow::CentreY, this),
                    .minimum = std::bind_front(&PhaseWindow::SetAxisLimit, this, true, true),
                    .maximum = std::bind_front(&PhaseWindow::SetAxisLimit, this, true, false),
                    .afterEach = std::bind_front(&PhaseWindow::KeepLimits, this)},
                   {}, true);
  // Linked both ways, so it does not matter in which group the zoom starts.
  horizontal_.LinkZoomOnShift(vertical_);
  vertical_.LinkZoomOnShift(horizontal_);
}

void PhaseWindow::BuildFiltersGroup() {
  filtersLabel_ = MakeLabel("Filters", kPanel.filtersTitle);
  PlaceField(floorField_, kPanel.floor.FieldAt(), true);
  // The text has no decimals, so a floor of -80.4 reads as -80.
  SetFieldRules(floorField_, AnalysisWindow::FieldRules::Make(
                                 view_->GetFilterFloor(), -80.0f, -144.0f, 0.0f, new IncrementorSample,
                                 new GeneralMouseTrackWarper(0.5f),
                                 new GeneralStringDisplay(UString(u"%0.0f"), UString(u" ") + Grandel::LocalizedString("DB"), 1.0)));
  floorLabel_ = MakeLabel("Floor", kPanel.floor.LabelAt());
  PlaceField(maxStepField_, kPanel.maxStep.FieldAt(), true);
  // This value is already in units of π, unlike the radians of the axis fields, so the display
  // scales it by 1: the reset reads as 0.200.
  SetFieldRules(maxStepField_,
                AnalysisWindow::FieldRules::Make(view_->GetMaxDeltaTheta(), 0.2f, 0.0f, 1.0f, new IncrementorSignal,
                                                 new MouseTrackWarperSignal(0.01f),
                                                 new GeneralStringDisplay(UString(u"%1.3f"), Grandel::LocalizedString("pi"), 1.0)));
  maxStepLabel_ = MakeLabel("MaxDeltaTheta", kPanel.maxStep.LabelAt());
}

// Each row gives a group's title, its button if it has one, and its lowest field; a field added
// below that one has to take its place here. The titles exist only once the groups are built.
std::vector<AnalysisWindow::GroupFrame> PhaseWindow::GroupFrames() {
  return {{viewTitle_.get(), Pause(), &axesField_},
          {horizontal_.Title(), horizontal_.Menu().Button(), &horizontal_.Lowest()},
          {vertical_.Title(), vertical_.Menu().Button(), &vertical_.Lowest()},
          {filtersLabel_.get(), nullptr, &maxStepField_}};
}
