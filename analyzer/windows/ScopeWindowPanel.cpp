// The oscilloscope's panel: its layout table and the groups built on it.

#include <cstdint>
#include <functional>

#include "analyzer/framework/LocalizedStrings.h"
#include "analyzer/graph/Incrementors.h"
#include "analyzer/graph/MouseTrackWarpers.h"
#include "analyzer/graph/StringDisplays.h"
#include "analyzer/windows/ScopeWindow.h"
#include "platform/gui/Menus.h"

namespace {

constexpr float kVerticalSensitivity = 0.001f;
// Wraps to a negative number as a 32-bit signed value, so it cannot be taken for one of the time
// units, 0 and 1.
constexpr std::int32_t kSeparatorRefCon = static_cast<std::int32_t>(0xDEADF00D);

using panel_layout::CheckBoxPlace;
using panel_layout::FieldRow;
using panel_layout::MenuPlace;

// The panel, top to bottom.
constexpr struct {
  CheckBoxPlace showRuler{{20, 30}, {33, 32}};
  FieldRow axes{47};
  float horizontalTop = 70;
  float verticalTop = 120;
  Point stabilizeTitle{10, 170};
  MenuPlace stabilizeMenu{{20, 188}, Point{30, 185}};
  Point triggerTitle{20, 200};
  MenuPlace triggerMenu{{20, 218}, Point{30, 215}};
  Point lamp{90, 202};
  CheckBoxPlace onLeft{{20, 232}, {33, 230}};
  CheckBoxPlace onRight{{60, 232}, {73, 230}};
  CheckBoxPlace onPositive{{20, 251}, {33, 249}};
  CheckBoxPlace onNegative{{60, 251}, {73, 249}};
  CheckBoxPlace magnitude{{20, 270}, {33, 268}};
  FieldRow level{289};
  FieldRow holdoff{303};
} kPanel;

// Before the first mode no axis field shows.
constexpr AxisGroup::FirstLook kAxisFirstLook{AxisGroup::kZoomOffset, false};

// Unlike ChangeOf, this reads every state as either on or off, so the ruler box calls
// SetShowRulers on each state it reports, not only on a press.
bool IsOnState(std::int32_t state) { return state == 1 || state == 3 || state == 5; }

// A check box's new setting: on when pressed on, off when pressed off, none otherwise.
enum class BoxChange { kNone, kOn, kOff };
BoxChange ChangeOf(std::int32_t state) {
  if (state == kButtonPressedOn) return BoxChange::kOn;
  if (state == kButtonPressedOff) return BoxChange::kOff;
  return BoxChange::kNone;
}

// Rules for a field that holds a sample value. Each call creates its own incrementor, warper and
// display, so no two fields share one.
AnalysisWindow::FieldRules SignalRules(float value, float reset, float minimum, float maximum) {
  return AnalysisWindow::FieldRules::Make(value, reset, minimum, maximum, new IncrementorSignal,
                                          new MouseTrackWarperSignal(kVerticalSensitivity), new StringDisplaySignal);
}

// Rules for a zoom factor, built like SignalRules. The horizontal and vertical zoom differ only in
// the value, reset and limits they pass.
AnalysisWindow::FieldRules ZoomRules(float value, float reset, float minimum, float maximum) {
  return AnalysisWindow::FieldRules::Make(value, reset, minimum, maximum, new IncrementorZoom, new MouseTrackWarperZoom,
                                          new StringDisplayZoom);
}

}  // namespace

// The order matters. The loaded settings are applied first, because the group builders take their
// starting values from the view and from members such as timeUnit_ and the groups' modes, not from
// loaded_. The rulers are set before the view group, whose check box asks the view whether they
// are shown. The view mode comes after all the builders, so the controls exist by then, and only
// then is its menu filled.
void ScopeWindow::BuildPanel() {
  ApplySettings(loaded_);
  view_->SetRulers(leftMeasure_->GetValue(), rightMeasure_->GetValue());
  UpdateRulerReadout(leftMeasure_->GetValue(), rightMeasure_->GetValue());
  SetShowRulers(loaded_.showRulers);
  BuildViewGroup();
  BuildAxisGroups();
  BuildStabilizeGroup();
  BuildTriggerGroup();
  SetViewMode(loaded_.viewMode);
  viewGroup_.Fill();
}

// Each entry spans a group from its title and top control down to its lowest field. The pointers
// are borrowed from members that the builders create, so this gives usable entries only after
// BuildPanel. The waveform recognition menu has no entry.
std::vector<AnalysisWindow::GroupFrame> ScopeWindow::GroupFrames() {
  // The vertical group's lowest field is its minimum, where position also sits.
  return {{viewTitle_.get(), Pause(), axesField_.get()},
          {horizontal_.Title(), horizontal_.Menu().Button(), &horizontal_.Lowest()},
          {vertical_.Title(), vertical_.Menu().Button(), &vertical_.Minimum()},
          {triggerTitle_.get(), lamp_.get(), holdoffField_.get()}};
}

// Leaves the view menu unfilled, unlike the stabilize and trigger builders: BuildPanel fills it
// once SetViewMode has run.
void ScopeWindow::BuildViewGroup() {
  viewTitle_ = MakeLabel("View", panel_layout::kViewTitle);
  viewGroup_.SetLabels({"Left", "Right", "SplitScreen", "Shared", "Add", "Subtract"});
  viewGroup_.Attach(ControlPanel(), panel_layout::kViewMenu, false, [this](std::int32_t mode) { SetViewMode(mode); });
  MakePauseButton();
  showRuler_.Attach(ControlPanel(), "ShowRuler", kPanel.showRuler, view_->RulersShown(),
                    [this](std::int32_t state) { SetShowRulers(IsOnState(state)); });
  axesLabel_ = MakeLabel("Axes", kPanel.axes.LabelAt());
  axesField_ = std::make_unique<AnalysisToolsNumericField>();
  PlaceField(*axesField_, kPanel.axes.FieldAt(), true);
  // Brightness runs from 0 to 1 and resets to full. The field starts from the view's value, so the
  // settings must already be applied.
  SetFieldRules(*axesField_, FieldRules::Make(view_->GetAxesBrightness(), 1.0f, 0.0f, 1.0f, new IncrementorPercentage,
                                              new MouseTrackWarperPercentage, new StringDisplayPercentage));
}

void ScopeWindow::BuildAxisGroups() {
  // The bound flag decides which end LimitTime sets: true for the minimum, false for the maximum.
  // The callbacks hold a bare this, so the window must outlive the group's fields.
  horizontal_.Attach(ControlPanel(), kPanel.horizontalTop,
                     {.zoom = std::bind_front(&ScopeWindow::ZoomTime, this),
                      .position = std::bind_front(&ScopeWindow::MoveTime, this),
                      .minimum = std::bind_front(&ScopeWindow::LimitTime, this, true),
                      .maximum = std::bind_front(&ScopeWindow::LimitTime, this, false)},
                     kAxisFirstLook);
  SetFieldRules(horizontal_.Zoom(), ZoomRules(view_->GetHorizontalZoom(), 0.1f, 0.001f, 10.0f));
  // Only the zoom gets its rules directly here, since those of the other three fields depend on
  // the time unit. Passing the current unit to its own setter runs the same path as a choice from
  // the menu. The unit items are appended afterwards, below the modes.
  SetTimeUnit(timeUnit_);
  AppendTimeUnits();

  vertical_.Attach(ControlPanel(), kPanel.verticalTop,
                   {.zoom = std::bind_front(&ScopeWindow::ZoomLevel, this),
                    .position = std::bind_front(&ScopeWindow::MoveLevel, this),
                    .minimum = std::bind_front(&ScopeWindow::LimitLevel, this, true),
                    .maximum = std::bind_front(&ScopeWindow::LimitLevel, this, false)},
                   kAxisFirstLook);
  SetFieldRules(vertical_.Zoom(), ZoomRules(view_->GetVerticalZoom(), 1.0f, 0.5f, 200.0f));
  SetFieldRules(vertical_.Position(), SignalRules(view_->GetVerticalOffset(), 0.0f, -1.0f, 1.0f));
  // Each limit may range over -2 to 2, wider than the position's -1 to 1. These rules do not keep
  // the two apart; LimitLevel does, by refusing a minimum too near the maximum and the reverse.
  SetFieldRules(vertical_.Maximum(), SignalRules(view_->GetLevelMax(true), 1.0f, -2.0f, 2.0f));
  SetFieldRules(vertical_.Minimum(), SignalRules(view_->GetLevelMin(true), -1.0f, -2.0f, 2.0f));
}

// The time units follow the modes in the horizontal menu, below a separator.
void ScopeWindow::AppendTimeUnits() {
  timeUnitLabels_ = {{kSeconds, Grandel::LocalizedString("Seconds")}, {kSamples, Grandel::LocalizedString("Samples")}};
  // Choices in the submenu arrive at MenuItemSelected through this listener, not through the
  // callback that serves the modes in the parent menu.
  timeUnitMenu_.AddListener(this);
  Grandel::DynamicMenu& modes = *horizontal_.Menu().Menu();
  Grandel::OSMenuHandle& menu = modes.GetMenu();
  menu.SetItemRefCon(static_cast<std::int16_t>(menu.AppendSeparator()), kSeparatorRefCon);
  modes.AppendSubmenu(Grandel::LocalizedString("TimeUnits"), &timeUnitMenu_);
  // Emptied first, so that the loop leaves exactly one item for each label.
  timeUnitMenu_.RemoveAllItems();
  for (const auto& [unit, text] : timeUnitLabels_) {
    const std::int16_t item = timeUnitMenu_.AppendItem(text, unit);
    // AppendItem's index counts from 1 while MF_BYPOSITION counts from 0, so the first item, index
    // 1, is enabled at position 0.
    EnableMenuItem(timeUnitMenu_.GetMenu().Get(), static_cast<UINT>(item - 1), MF_BYPOSITION | MF_ENABLED);
  }
  // The unit was stored as each item's refCon, so the selected item is found by unit and not by
  // its place in the menu.
  timeUnitMenu_.SetSelectedItem(timeUnitMenu_.FindItemByRefCon(timeUnit_));
}

void ScopeWindow::BuildStabilizeGroup() {
  stabilizeTitle_ = MakeLabel("WaveformRecognition", kPanel.stabilizeTitle);
  stabilizeGroup_.SetLabels({"None", "Type1", "Type2"});
  stabilizeGroup_.Attach(ControlPanel(), kPanel.stabilizeMenu, false,
                         [this](std::int32_t method) { SetStabilizeMethod(method); });
  // Runs the restored method through the same setter as a menu choice, after the menu is attached
  // and before it is filled.
  SetStabilizeMethod(stabilizeGroup_.mode);
  stabilizeGroup_.Fill();
}

void ScopeWindow::BuildTriggerGroup() {
  triggerTitle_ = MakeLabel("Trigger", kPanel.triggerTitle);
  triggerGroup_.SetLabels({"None", "Auto", "Normal", "SingleSweep"});
  triggerGroup_.Attach(ControlPanel(), kPanel.triggerMenu, false,
                       [this](std::int32_t method) { SetTriggerMethod(method); });
  lamp_ = std::make_unique<TriggerIndicatorLight>();
  lamp_->AttachTo(ControlPanel(), kPanel.lamp);
  lamp_->SetVisible(true);
  // The view only borrows the lamp, while lamp_ owns it. The lamp must stay alive for as long as
  // the view may light it.
  view_->SetTriggerIndicator(lamp_.get());
  const ScopeTriggerSettings& trigger = view_->GetTriggerSettings();
  // A trigger box's press sets its flag; other states change nothing.
  auto flag = [this](bool ScopeTriggerSettings::*member) {
    return [this, member](std::int32_t state) {
      const BoxChange change = ChangeOf(state);
      if (change != BoxChange::kNone) view_->GetTriggerSettings().*member = change == BoxChange::kOn;
    };
  };
  onLeft_.Attach(ControlPanel(), "Left", kPanel.onLeft, trigger.onLeft, flag(&ScopeTriggerSettings::onLeft));
  onRight_.Attach(ControlPanel(), "Right", kPanel.onRight, trigger.onRight, flag(&ScopeTriggerSettings::onRight));
  onPositive_.Attach(ControlPanel(), "Pos", kPanel.onPositive, trigger.onPositiveSlope,
                     flag(&ScopeTriggerSettings::onPositiveSlope));
  onNegative_.Attach(ControlPanel(), "Neg", kPanel.onNegative, trigger.onNegativeSlope,
                     flag(&ScopeTriggerSettings::onNegativeSlope));
  // Magnitude is a compare mode and not a plain flag, so it cannot use the shared handler and goes
  // through the view's setter instead.
  magnitude_.Attach(ControlPanel(), "Magnitude", kPanel.magnitude,
                    trigger.compareMode == ScopeTriggerSettings::kCompareMagnitude, [this](std::int32_t state) {
                      const BoxChange change = ChangeOf(state);
                      if (change != BoxChange::kNone) view_->SetTriggerOnMagnitude(change == BoxChange::kOn);
                    });
  levelLabel_ = MakeLabel("Level", kPanel.level.LabelAt());
  levelField_ = std::make_unique<AnalysisToolsNumericField>();
  PlaceField(*levelField_, kPanel.level.FieldAt(), true);
  SetFieldRules(*levelField_, SignalRules(trigger.level, 0.0f, -1.0f, 1.0f));
  holdoffLabel_ = MakeLabel("Holdoff", kPanel.holdoff.LabelAt());
  holdoffField_ = std::make_unique<AnalysisToolsNumericField>();
  PlaceField(*holdoffField_, kPanel.holdoff.FieldAt(), true);
  // Filled in by hand because holdoff mixes helpers: it steps and prints like a signal value but
  // is dragged on a logarithmic time scale. No reset is given, so that keeps whatever FieldRules
  // starts with.
  FieldRules holdoff;
  holdoff.value = static_cast<float>(view_->GetTriggerHoldoff());
  holdoff.minimum = 0.0f;
  holdoff.maximum = 60.0f;
  holdoff.incrementor = std::make_unique<IncrementorSignal>();
  holdoff.warper = std::make_unique<MouseTrackWarperLogTime>();
  holdoff.display = std::make_unique<StringDisplaySignal>();
  SetFieldRules(*holdoffField_, std::move(holdoff));
  // Comes last because the lamp, boxes and fields of the group must exist before a trigger method
  // is applied.
  SetTriggerMethod(triggerGroup_.mode);
  triggerGroup_.Fill();
}

// What tests look at.
ScopeWindow::CheckBoxes ScopeWindow::PanelCheckBoxes() const {
  // The boxes are matched to the struct's members by position alone. All have the same type, so a
  // changed order in either place would still compile and swap them silently. The pointers are
  // borrowed from the window.
  return {showRuler_.Box(), onLeft_.Box(), onRight_.Box(), onPositive_.Box(), onNegative_.Box(), magnitude_.Box()};
}
