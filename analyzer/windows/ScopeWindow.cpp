#include "analyzer/windows/ScopeWindow.h"

#include <algorithm>
#include <cmath>

#include "analyzer/Source/Device.h"
#include "analyzer/Source/NVEQAnalysisController.h"
#include "analyzer/Source/PreferenceKeys.h"
#include "analyzer/framework/LocalizedStrings.h"
#include "analyzer/graph/GraphPane.h"
#include "analyzer/graph/Incrementors.h"
#include "analyzer/graph/MouseTrackWarpers.h"
#include "analyzer/graph/StringDisplays.h"
#include "analyzer/windows/ToolColors.h"
#include "analyzer/windows/WindowPreferences.h"
#include "platform/gui/Menus.h"

namespace {

constexpr std::int32_t kResetValue = 3;
constexpr float kLongestTime = ScopeView::kLongestTime;
constexpr float kDefaultTimeSpan = ScopeView::kDefaultTimeSpan;
constexpr float kMeasureSensitivity = 2.0f;
constexpr float kVerticalSensitivity = 0.001f;
constexpr std::int32_t kLabelFontSize = 11;
constexpr Size kTimeLabelSize{50, 14};
constexpr Size kLevelLabelSize{40, 14};
constexpr float kTimeLabelBaseline = 10.0f;
// Pixels per label along each axis.
constexpr float kTimeLabelSpacing = 50.0f;
constexpr float kLevelLabelSpacing = 20.0f;
constexpr float kLevelLabelGap = 2.0f;
constexpr float kMeterGap = 3.0f;
constexpr float kSharedMeterGap = 12.0f;
constexpr float kMeterWidth = 6.0f;
constexpr float kMeasureFieldLift = 14.0f;
constexpr std::int32_t kSeparatorRefCon = static_cast<std::int32_t>(0xDEADF00D);
constexpr Color kWhite{1, 1, 1, 1};

using panel_layout::CheckBoxPlace;
using panel_layout::FieldRow;
using panel_layout::MenuPlace;

// The panel, top to bottom.
constexpr struct {
  Point viewTitle{20, 0};
  MenuPlace viewMenu{{20, 18}, Point{30, 15}};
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

bool IsOnState(std::int32_t state) { return state == 1 || state == 3 || state == 5; }

// A check box's new setting: on when pressed on, off when pressed off, none otherwise.
enum class BoxChange { kNone, kOn, kOff };
BoxChange ChangeOf(std::int32_t state) {
  if (state == kButtonPressedOn) return BoxChange::kOn;
  if (state == kButtonPressedOff) return BoxChange::kOff;
  return BoxChange::kNone;
}

float Right(const Rect& rect) { return rect.x + rect.width; }
float Bottom(const Rect& rect) { return rect.y + rect.height; }

bool Contains(const Rect& rect, const Point& point) {
  return rect.width > 0 && rect.height > 0 && point.x >= rect.x && point.x <= Right(rect) && point.y >= rect.y &&
         point.y <= Bottom(rect);
}

AnalysisWindow::FrameStyle ScopeFrameStyle() {
  AnalysisWindow::FrameStyle style;
  style.minimumSize = ScopeWindow::kMinimumSize;
  style.maximumSize = ScopeWindow::kMaximumSize;
  style.squareOnShift = false;
  style.widthKey = &PreferenceKeyTable::kScopeWindowWidth;
  style.heightKey = &PreferenceKeyTable::kScopeWindowHeight;
  return style;
}

AnalysisWindow::FieldRules SignalRules(float value, float reset, float minimum, float maximum) {
  return AnalysisWindow::FieldRules::Make(value, reset, minimum, maximum, new IncrementorSignal,
                                          new MouseTrackWarperSignal(kVerticalSensitivity), new StringDisplaySignal);
}

AnalysisWindow::FieldRules ZoomRules(float value, float reset, float minimum, float maximum) {
  return AnalysisWindow::FieldRules::Make(value, reset, minimum, maximum, new IncrementorZoom, new MouseTrackWarperZoom,
                                          new StringDisplayZoom);
}

}  // namespace

ScopeWindow::ScopeWindow(const AnalysisWindowArgs& args)
    : AnalysisWindow(args, ScopeFrameStyle()), words_(ScopeWords::Localized()) {
  channelNames_.SetDevice(GetDevice());
  const Size size = GetSize();

  view_ = std::make_unique<ScopeView>();
  view_->AttachTo(*this, kPlotOrigin);
  view_->SetSize(size.width - kPlotWidthInset, size.height - kPlotHeightInset);
  view_->SetVisible(true);
  view_->SetRulerReadout(this);
  SetMainView(view_.get());

  meter1_ = std::make_unique<ScopeLevelMeter>();
  meter2_ = std::make_unique<ScopeLevelMeter>();
  for (ScopeLevelMeter* meter : {meter1_.get(), meter2_.get()}) {
    meter->AttachTo(*this, 0, 0);
    meter->SetVisible(true);
    meter->SetColor(kWhite);
  }
  view_->SetMeters(meter1_.get(), meter2_.get());

  notice_ = std::make_unique<ScopeStatusNotification>(this, view_.get());
  SetStatusNotice(notice_.get());
  CentreStatusNotice();

  leftMeasure_ = std::make_unique<NumericFieldBlue>();
  rightMeasure_ = std::make_unique<NumericFieldBlue>();
  for (auto [field, alignment, reset] : {std::tuple{leftMeasure_.get(), TextView::kAlignLeft, loaded_.measureLow},
                                         std::tuple{rightMeasure_.get(), TextView::kAlignRight, loaded_.measureHigh}}) {
    field->AttachTo(*this, 0, 0);
    field->SetSize(kMeasureFieldSize);
    field->SetTextRect({0, 0}, kMeasureFieldSize);
    field->SetTextAlignment(alignment);
    field->SetClient(this);
    field->SetValue(reset);
    field->SetDefaultValue(reset);
    field->SetRange(-kLongestTime, kLongestTime);
    field->SetIncrementor(new IncrementorSample());
    field->SetMouseTrackWarper(new MouseTrackWarperSample(view_.get(), kMeasureSensitivity));
    field->BorrowStringDisplay(this);
  }
  deltaReadout_ = std::make_unique<TextView>();
  deltaReadout_->AttachTo(*this, 0, 0);
  deltaReadout_->SetSize(kDeltaReadoutSize);
  deltaReadout_->alignment = TextView::kAlignCentre;
  deltaReadout_->SetFontSize(kLabelFontSize);
  deltaReadout_->SetColor(kFieldTextColor);
  PlaceMeasureFields();

  Open();
}

ScopeWindow::~ScopeWindow() {
  CloseFrame();
  DetachFromDevice();
}

// --- settings

void ScopeWindow::ReadPreferences(WindowPreferences& preferences) { loaded_.Read(preferences); }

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

std::vector<AnalysisWindow::GroupFrame> ScopeWindow::GroupFrames() {
  // The vertical group's lowest field is its minimum, where position also sits.
  return {{viewTitle_.get(), Pause(), axesField_.get()},
          {horizontal_.Title(), horizontal_.Menu().Button(), &horizontal_.Lowest()},
          {vertical_.Title(), vertical_.Menu().Button(), &vertical_.Minimum()},
          {triggerTitle_.get(), lamp_.get(), holdoffField_.get()}};
}

void ScopeWindow::WritePreferences(WindowPreferences& preferences) { CurrentSettings().Write(preferences); }

void ScopeWindow::ApplySettings(const ScopeWindowSettings& settings) {
  view_->SetTimeMin(settings.timeMin);
  view_->SetTimeMax(settings.timeMax);
  view_->SetLevelMin(settings.levelMin);
  view_->SetLevelMax(settings.levelMax);
  view_->SetAxesBrightness(settings.axesBrightness);
  horizontal_.Menu().mode = settings.horizontalMode;
  vertical_.Menu().mode = settings.verticalMode;
  timeUnit_ = settings.timeUnit;
  leftMeasure_->SetValue(settings.measureLow);
  rightMeasure_->SetValue(settings.measureHigh);
  viewGroup_.mode = settings.viewMode;
  stabilizeGroup_.mode = settings.stabilizeMethod;
  triggerGroup_.mode = settings.triggerMethod;
  view_->SetTriggerLevel(settings.triggerLevel);
  view_->SetTriggerHoldoff(settings.triggerHoldoff);
  ScopeTriggerSettings& trigger = view_->GetTriggerSettings();
  trigger.onLeft = settings.triggerOnLeft;
  trigger.onRight = settings.triggerOnRight;
  trigger.onPositiveSlope = settings.triggerOnPositiveSlope;
  trigger.onNegativeSlope = settings.triggerOnNegativeSlope;
  view_->SetTriggerOnMagnitude(settings.triggerOnMagnitude);
}

ScopeWindowSettings ScopeWindow::CurrentSettings() const {
  ScopeWindowSettings settings;
  settings.timeMin = view_->GetTimeMin();
  settings.timeMax = view_->GetTimeMax();
  settings.levelMin = view_->GetLevelMin(true);
  settings.levelMax = view_->GetLevelMax(true);
  settings.showRulers = view_->RulersShown();
  settings.axesBrightness = view_->GetAxesBrightness();
  settings.horizontalMode = horizontal_.Mode();
  settings.verticalMode = vertical_.Mode();
  settings.timeUnit = timeUnit_;
  settings.measureLow = leftMeasure_->GetValue();
  settings.measureHigh = rightMeasure_->GetValue();
  settings.viewMode = viewGroup_.mode;
  settings.stabilizeMethod = stabilizeGroup_.mode;
  settings.triggerMethod = triggerGroup_.mode;
  const ScopeTriggerSettings& trigger = view_->GetTriggerSettings();
  settings.triggerLevel = trigger.level;
  settings.triggerHoldoff = static_cast<float>(view_->GetTriggerHoldoff());
  settings.triggerOnLeft = trigger.onLeft;
  settings.triggerOnRight = trigger.onRight;
  settings.triggerOnPositiveSlope = trigger.onPositiveSlope;
  settings.triggerOnNegativeSlope = trigger.onNegativeSlope;
  settings.triggerOnMagnitude = trigger.compareMode == ScopeTriggerSettings::kCompareMagnitude;
  return settings;
}

// --- the panel

void ScopeWindow::BuildViewGroup() {
  viewTitle_ = MakeLabel("View", kPanel.viewTitle);
  viewGroup_.SetLabels({"Left", "Right", "SplitScreen", "Shared", "Add", "Subtract"});
  viewGroup_.Attach(ControlPanel(), kPanel.viewMenu, false, [this](std::int32_t mode) { SetViewMode(mode); });
  MakePauseButton();
  showRuler_.Attach(ControlPanel(), "ShowRuler", kPanel.showRuler, view_->RulersShown(),
                    [this](std::int32_t state) { SetShowRulers(IsOnState(state)); });
  axesLabel_ = MakeLabel("Axes", kPanel.axes.LabelAt());
  axesField_ = std::make_unique<AnalysisToolsNumericField>();
  PlaceField(*axesField_, kPanel.axes.FieldAt(), true);
  SetFieldRules(*axesField_, FieldRules::Make(view_->GetAxesBrightness(), 1.0f, 0.0f, 1.0f, new IncrementorPercentage,
                                              new MouseTrackWarperPercentage, new StringDisplayPercentage));
}

void ScopeWindow::BuildAxisGroups() {
  horizontal_.Attach(ControlPanel(), kPanel.horizontalTop,
                     {.zoom = [this](float value) { return ZoomTime(value); },
                      .position = [this](float value) { return MoveTime(value); },
                      .minimum = [this](float value) { return LimitTime(true, value); },
                      .maximum = [this](float value) { return LimitTime(false, value); }},
                     kAxisFirstLook);
  SetFieldRules(horizontal_.Zoom(), ZoomRules(view_->GetHorizontalZoom(), 0.1f, 0.001f, 10.0f));
  SetTimeUnit(timeUnit_);
  AppendTimeUnits();

  vertical_.Attach(ControlPanel(), kPanel.verticalTop,
                   {.zoom = [this](float value) { return ZoomLevel(value); },
                    .position = [this](float value) { return MoveLevel(value); },
                    .minimum = [this](float value) { return LimitLevel(true, value); },
                    .maximum = [this](float value) { return LimitLevel(false, value); }},
                   kAxisFirstLook);
  SetFieldRules(vertical_.Zoom(), ZoomRules(view_->GetVerticalZoom(), 1.0f, 0.5f, 200.0f));
  SetFieldRules(vertical_.Position(), SignalRules(view_->GetVerticalOffset(), 0.0f, -1.0f, 1.0f));
  SetFieldRules(vertical_.Maximum(), SignalRules(view_->GetLevelMax(true), 1.0f, -2.0f, 2.0f));
  SetFieldRules(vertical_.Minimum(), SignalRules(view_->GetLevelMin(true), -1.0f, -2.0f, 2.0f));
}

// The time units follow the modes in the horizontal menu, below a separator.
void ScopeWindow::AppendTimeUnits() {
  timeUnitLabels_ = {{kSeconds, Grandel::LocalizedString("Seconds")}, {kSamples, Grandel::LocalizedString("Samples")}};
  timeUnitMenu_.AddListener(this);
  Grandel::DynamicMenu& modes = *horizontal_.Menu().Menu();
  Grandel::OSMenuHandle& menu = modes.GetMenu();
  menu.SetItemRefCon(static_cast<std::int16_t>(menu.AppendSeparator()), kSeparatorRefCon);
  modes.AppendSubmenu(Grandel::LocalizedString("TimeUnits"), &timeUnitMenu_);
  timeUnitMenu_.RemoveAllItems();
  for (const auto& [unit, text] : timeUnitLabels_) {
    const std::int16_t item = timeUnitMenu_.AppendItem(text, unit);
    EnableMenuItem(timeUnitMenu_.GetMenu().Get(), static_cast<UINT>(item - 1), MF_BYPOSITION | MF_ENABLED);
  }
  timeUnitMenu_.SetSelectedItem(timeUnitMenu_.FindItemByRefCon(timeUnit_));
}

void ScopeWindow::BuildStabilizeGroup() {
  stabilizeTitle_ = MakeLabel("WaveformRecognition", kPanel.stabilizeTitle);
  stabilizeGroup_.SetLabels({"None", "Type1", "Type2"});
  stabilizeGroup_.Attach(ControlPanel(), kPanel.stabilizeMenu, false,
                         [this](std::int32_t method) { SetStabilizeMethod(method); });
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
  FieldRules holdoff;
  holdoff.value = static_cast<float>(view_->GetTriggerHoldoff());
  holdoff.minimum = 0.0f;
  holdoff.maximum = 60.0f;
  holdoff.incrementor = std::make_unique<IncrementorSignal>();
  holdoff.warper = std::make_unique<MouseTrackWarperLogTime>();
  holdoff.display = std::make_unique<StringDisplaySignal>();
  SetFieldRules(*holdoffField_, std::move(holdoff));
  SetTriggerMethod(triggerGroup_.mode);
  triggerGroup_.Fill();
}

// --- setters

void ScopeWindow::SetViewMode(std::int32_t mode) {
  viewGroup_.mode = mode;
  viewGroup_.ShowCurrentItem();
  view_->SetViewMode(mode);
  if (mode >= ScopeView::kViewLeft && mode <= ScopeView::kViewSubtract) {
    const bool shared = mode == ScopeView::kViewShared;
    const bool second = shared || mode == ScopeView::kViewSplitScreen;
    meter1_->SetColor(shared ? kSharedLeftColor : kWhite);
    meter2_->SetColor(shared ? kSharedRightColor : kWhite);
    meter1_->SetVisible(true);
    meter2_->SetVisible(second);
    PlaceMeters();
    meter1_->Invalidate();
    meter2_->Invalidate();
    if (levelField_) {
      const float reach = mode >= ScopeView::kViewAdd ? 2.0f : 1.0f;
      levelField_->SetRange(-reach, reach);
    }
  }
  LayoutLevelAxisLabels();
}

void ScopeWindow::SetTimeUnit(std::int32_t unit) {
  timeUnit_ = unit;
  BindTimeFields();
  LayoutTimeAxisLabels();
  LayoutLevelAxisLabels();
  leftMeasure_->Invalidate();
  rightMeasure_->Invalidate();
}

void ScopeWindow::SetStabilizeMethod(std::int32_t method) {
  stabilizeGroup_.mode = method;
  stabilizeGroup_.ShowCurrentItem();
  view_->SetStabilisation(method == 1 || method == 2 ? method : 0);
}

void ScopeWindow::SetTriggerMethod(std::int32_t method) {
  triggerGroup_.mode = method;
  triggerGroup_.ShowCurrentItem();
  view_->GetTriggerSettings().method =
      method >= ScopeTriggerSettings::kMethodNone && method <= ScopeTriggerSettings::kMethodSingleSweep ? method : 0;
}

void ScopeWindow::SetShowRulers(bool show) {
  view_->ShowRulers(show);
  deltaReadout_->SetVisible(show);
  const bool room = view_->GetSize().width > 2 * kMeasureFieldSize.width + kDeltaReadoutSize.width;
  leftMeasure_->SetVisible(show && room);
  rightMeasure_->SetVisible(show && room);
}

// --- fields

double ScopeWindow::SecondsPerSample() const { return InSamples() ? 1.0 : 1.0 / SampleRate(); }

void ScopeWindow::BindTimeFields() {
  const auto scale = static_cast<float>(SecondsPerSample());
  auto rules = [&](float samples, float reset) {
    FieldRules made;
    made.value = samples * scale;
    made.reset = reset * scale;
    made.minimum = -kLongestTime * scale;
    made.maximum = kLongestTime * scale;
    if (InSamples()) {
      made.incrementor = std::make_unique<IncrementorSample>();
      made.warper = std::make_unique<MouseTrackWarperSample>(view_.get(), kMeasureSensitivity);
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

bool ScopeWindow::MoveTime(float value) {
  view_->SetHorizontalOffset(value * static_cast<float>(1.0 / SecondsPerSample()));
  TimeAxisChanged();
  return true;
}

bool ScopeWindow::LimitTime(bool minimum, float value) {
  const float samples = value * static_cast<float>(1.0 / SecondsPerSample());
  if (minimum) {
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

bool ScopeWindow::NumericFieldChanged(NumericField* field, float value, std::int32_t) {
  if (!field) return false;
  if (field == axesField_.get()) {
    view_->SetAxesBrightness(value);
  } else if (field == levelField_.get()) {
    view_->SetTriggerLevel(value);
  } else if (field == holdoffField_.get()) {
    view_->SetTriggerHoldoff(value);
  } else if (field == leftMeasure_.get()) {
    view_->SetRulers(value, rightMeasure_->GetValue());
    UpdateRulerReadout(value, rightMeasure_->GetValue());
  } else if (field == rightMeasure_.get()) {
    view_->SetRulers(leftMeasure_->GetValue(), value);
    UpdateRulerReadout(leftMeasure_->GetValue(), value);
  } else {
    return false;
  }
  return true;
}

UString ScopeWindow::FormatValue(NumericField* field, float value) {
  if (!field || (field != leftMeasure_.get() && field != rightMeasure_.get())) return UString();
  return MeasureFieldText(value, view_->UpperPane()->xAxis, InSamples(), SampleRate(), words_);
}

// --- the device and the controller

void ScopeWindow::DeviceAttached(Device& device) {
  Value* reset = device.GetGlobalValue(kResetValue);
  for (ScopeLevelMeter* meter : {meter1_.get(), meter2_.get()}) {
    if (reset) meter->AttachResetValue(reset);
  }
  notice_->SetDevice(&device);
  channelNames_.Attach(this);
}

void ScopeWindow::DetachFromDevice() {
  for (ScopeLevelMeter* meter : {meter1_.get(), meter2_.get()}) meter->ReleaseResetValue();
  notice_->ReleaseDevice();
  channelNames_.Detach(this);
}

void ScopeWindow::SampleRateChanged() {
  if (!InSamples()) BindTimeFields();
  LayoutTimeAxisLabels();
  LayoutLevelAxisLabels();
  leftMeasure_->Invalidate();
  rightMeasure_->Invalidate();
  UpdateRulerReadout(leftMeasure_->GetValue(), rightMeasure_->GetValue());
}

void ScopeWindow::AttachViews(NVEQAnalysisControllerClient& controller, bool attach) {
  controller.SetScopeView(attach ? view_.get() : nullptr);
}

// --- handlers

void ScopeWindow::MenuItemSelected(Grandel::DynamicMenu* menu, std::int16_t, std::int32_t refCon) {
  if (menu == &timeUnitMenu_) {
    SetTimeUnit(refCon);
  }
}

void ScopeWindow::RulersChanged(float low, float high) {
  leftMeasure_->SetValue(low);
  rightMeasure_->SetValue(high);
  UpdateRulerReadout(low, high);
}

void ScopeWindow::SetPaused(bool paused) { view_->SetPaused(paused); }

void ScopeWindow::SpaceTyped() {
  view_->SetForceTrigger(false);
  view_->SetSingleSweepArmed(true);
}

void ScopeWindow::MouseDown(const Point& point, int modifiers, bool doubleClick) {
  AnalysisWindow::MouseDown(point, modifiers, doubleClick);
  if (!lamp_) return;
  const Point screen = lamp_->LocalToScreen({0, 0});
  const Point origin = LocalToScreen({0, 0});
  const Size size = lamp_->GetSize();
  if (Contains({screen.x - origin.x, screen.y - origin.y, size.width, size.height}, point)) {
    view_->SetForceTrigger(true);
    view_->SetSingleSweepArmed(true);
  }
}

void ScopeWindow::MouseUp(int modifiers) {
  AnalysisWindow::MouseUp(modifiers);
  view_->SetForceTrigger(false);
}

// --- layout

void ScopeWindow::LayoutRefresh() {
  ShowTimeAxisInFields();
  LayoutTimeAxisLabels();
  LayoutLevelAxisLabels();
  PlaceMeters();
  PlaceMeasureFields();
}

void ScopeWindow::PlaceMeters() {
  // A mode without meters of its own leaves them where they were.
  if (viewGroup_.mode < ScopeView::kViewLeft || viewGroup_.mode > ScopeView::kViewSubtract) return;
  const Rect frame = view_->GetFrame();
  const Rect upper = view_->UpperPane()->GetFrame();
  const Rect lower = view_->LowerPane()->GetFrame();
  const float x = Right(frame) + kMeterGap;
  meter1_->SetFrame({x, frame.y + upper.y, kMeterWidth, upper.height});
  switch (viewGroup_.mode) {
    case ScopeView::kViewSplitScreen:
      meter2_->SetFrame({x, frame.y + lower.y, kMeterWidth, lower.height});
      break;
    case ScopeView::kViewShared:
      meter2_->SetFrame({Right(frame) + kSharedMeterGap, frame.y + upper.y, kMeterWidth, upper.height});
      break;
    default:
      break;
  }
}

void ScopeWindow::PlaceMeasureFields() {
  const Rect frame = view_->GetFrame();
  const float top = frame.y - kMeasureFieldLift;
  leftMeasure_->SetPosition(frame.x, top);
  rightMeasure_->SetPosition(Right(frame) - kMeasureFieldSize.width, top);
  deltaReadout_->SetPosition(frame.x + (frame.width - kDeltaReadoutSize.width) * 0.5f, top);
  SetShowRulers(view_->RulersShown());
}

// --- readouts and labels

void ScopeWindow::UpdateRulerReadout(float low, float high) {
  deltaReadout_->SetText(RulerReadoutText(low, high, SampleRate(), words_));
}

void ScopeWindow::ShowLabels(const std::vector<AxisLabel>& labels, std::vector<std::unique_ptr<TextView>>& views,
                             bool time, float paneTop, float paneBottom) {
  const Rect frame = view_->GetFrame();
  if (views.size() < labels.size()) views.resize(labels.size());
  for (std::size_t k = 0; k < labels.size(); ++k) {
    const AxisLabel& label = labels[k];
    const Point origin =
        time ? Point{std::round((label.position + frame.x - kTimeLabelSize.width * 0.5f) * 2) / 2, Bottom(frame)}
             : Point{frame.x - kLevelLabelSize.width - kLevelLabelGap,
                     std::round(label.position + frame.y - kLevelLabelSize.height * 0.5f)};
    std::unique_ptr<TextView>& view = views[k];
    if (!view) {
      view = std::make_unique<TextView>();
      view->AttachTo(*this, origin);
      view->SetSize(time ? kTimeLabelSize : kLevelLabelSize);
      view->SetVisible(true);
      view->alignment = time ? TextView::kAlignCentre : TextView::kAlignRight;
      view->baselineMode = time;
      view->baselineOffset = time ? kTimeLabelBaseline : 0.0f;
      view->SetFontSize(kLabelFontSize);
      view->SetColor(kLabelColor);
    } else {
      view->SetPosition(origin);
      view->SetVisible(true);
    }
    view->SetText(label.text);
    if (!time) {
      const Rect place = view->GetFrame();
      if (place.y < frame.y + paneTop || Bottom(place) > frame.y + paneBottom) view->SetVisible(false);
    }
  }
  for (std::size_t k = labels.size(); k < views.size(); ++k) {
    if (views[k]) views[k]->SetVisible(false);
  }
}

void ScopeWindow::LayoutTimeAxisLabels() {
  const GraphPane& upper = *view_->UpperPane();
  const auto count = static_cast<std::uint32_t>(std::max(0.0f, view_->GetSize().width / kTimeLabelSpacing));
  double step = 0.0;
  if (InSamples()) {
    timeLabels_ = BuildSampleAxisLabels(upper.xAxis, upper.pixelWidth, count);
  } else {
    TimeAxisLabels built = BuildTimeAxisLabels(upper.xAxis, upper.pixelWidth, count, SampleRate(), words_);
    timeLabels_ = std::move(built.labels);
    step = built.stepSeconds;
  }
  ShowLabels(timeLabels_, timeLabelViews_, true, 0, 0);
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
  if (view_->GetViewMode() == ScopeView::kViewSplitScreen) {
    BuildLevelAxisLabels(lowerLevelLabels_, lower.yAxis, lowerFrame.y, lower.pixelHeight,
                         static_cast<std::uint32_t>(std::max(0.0f, lowerFrame.height / kLevelLabelSpacing)));
  }
  ShowLabels(upperLevelLabels_, upperLevelViews_, false, upperFrame.y, Bottom(upperFrame));
  ShowLabels(lowerLevelLabels_, lowerLevelViews_, false, lowerFrame.y, Bottom(lowerFrame));
}

// --- what tests look at

ScopeWindow::CheckBoxes ScopeWindow::PanelCheckBoxes() const {
  return {showRuler_.Box(), onLeft_.Box(), onRight_.Box(), onPositive_.Box(), onNegative_.Box(), magnitude_.Box()};
}
