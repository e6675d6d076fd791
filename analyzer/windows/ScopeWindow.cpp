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

// Panel places, in panel coordinates.
constexpr Point kViewTitleAt{20, 0};
constexpr Rect kViewButton{20, 18, 9, 7};
constexpr Point kViewCurrentAt{30, 15};
constexpr Rect kPauseButton{90, 2, 10, 10};
constexpr Point kShowRulerBoxAt{20, 30};
constexpr Point kShowRulerLabelAt{33, 32};
constexpr Point kAxesLabelAt{15, 47};
constexpr Point kAxesFieldAt{52, 47};
constexpr Point kHorizontalTitleAt{20, 70};
constexpr Rect kHorizontalButton{90, 73, 9, 7};
constexpr Point kHorizontalUpperAt{52, 82};
constexpr Point kHorizontalLowerAt{52, 96};
constexpr Point kHorizontalUpperLabelAt{15, 82};
constexpr Point kHorizontalLowerLabelAt{15, 96};
constexpr Point kVerticalTitleAt{20, 120};
constexpr Rect kVerticalButton{90, 123, 9, 7};
constexpr Point kVerticalUpperAt{52, 132};
constexpr Point kVerticalLowerAt{52, 146};
constexpr Point kVerticalUpperLabelAt{15, 132};
constexpr Point kVerticalLowerLabelAt{15, 146};
constexpr Point kStabilizeTitleAt{10, 170};
constexpr Rect kStabilizeButton{20, 188, 9, 7};
constexpr Point kStabilizeCurrentAt{30, 185};
constexpr Point kTriggerTitleAt{20, 200};
constexpr Rect kTriggerButton{20, 218, 9, 7};
constexpr Point kTriggerCurrentAt{30, 215};
constexpr Point kLampAt{90, 202};
constexpr Point kLevelLabelAt{15, 289};
constexpr Point kLevelFieldAt{52, 289};
constexpr Point kHoldoffLabelAt{15, 303};
constexpr Point kHoldoffFieldAt{52, 303};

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

  LoadPreferences();
  ApplySettings(loaded_);
  view_->SetRulers(leftMeasure_->GetValue(), rightMeasure_->GetValue());
  UpdateRulerReadout(leftMeasure_->GetValue(), rightMeasure_->GetValue());
  SetShowRulers(loaded_.showRulers);

  AttachControlPanel();
  BuildViewGroup();
  BuildHorizontalGroup();
  BuildVerticalGroup();
  BuildStabilizeGroup();
  BuildTriggerGroup();
  SetViewMode(loaded_.viewMode);
  FillMenu(viewGroup_);
  SetGroupFrames({{viewGroup_.title.get(), Pause(), axesField_.get()},
                  {horizontal_.title.get(), horizontal_.button.get(), horizontalFields_.position},
                  {vertical_.title.get(), vertical_.button.get(), verticalFields_.minimum},
                  {triggerGroup_.title.get(), lamp_.get(), holdoffField_.get()}});
  FinishConstruction();
}

ScopeWindow::~ScopeWindow() {
  CloseFrame();
  DetachFromDevice();
  for (MenuGroup* group : {&viewGroup_, &stabilizeGroup_, &triggerGroup_}) ForgetMenu(*group);
}

// --- settings

void ScopeWindow::ReadPreferences(WindowPreferences& preferences) { loaded_.Read(preferences); }

void ScopeWindow::WritePreferences(WindowPreferences& preferences) { CurrentSettings().Write(preferences); }

void ScopeWindow::ApplySettings(const ScopeWindowSettings& settings) {
  view_->SetTimeMin(settings.timeMin);
  view_->SetTimeMax(settings.timeMax);
  view_->SetLevelMin(settings.levelMin);
  view_->SetLevelMax(settings.levelMax);
  view_->SetAxesBrightness(settings.axesBrightness);
  horizontal_.mode = settings.horizontalMode;
  vertical_.mode = settings.verticalMode;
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
  settings.horizontalMode = horizontal_.mode;
  settings.verticalMode = vertical_.mode;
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

ScopeWindow::LabelledBox ScopeWindow::MakeCheckBox(const char* key, const Point& boxAt, const Point& labelAt, bool on) {
  LabelledBox made;
  made.box = std::make_unique<TBOutputEnableCheckBox>();
  made.box->AttachTo(ControlPanel(), boxAt);
  made.box->SetClient(this);
  made.box->SetState(on ? kButtonOn : kButtonOff);
  made.box->SetVisible(true);
  made.label = MakeLabel(key, labelAt);
  made.label->clickable = true;
  made.label->SetClient(this);
  return made;
}

void ScopeWindow::BuildViewGroup() {
  SetMenuLabels(viewGroup_, {"Left", "Right", "SplitScreen", "Shared", "Add", "Subtract"});
  viewGroup_.title = MakeLabel("View", kViewTitleAt);
  MakeMenu(viewGroup_, kViewButton, false, &kViewCurrentAt, [this](std::int32_t mode) { SetViewMode(mode); });
  MakePauseButton(kPauseButton);
  showRuler_ = MakeCheckBox("ShowRuler", kShowRulerBoxAt, kShowRulerLabelAt, view_->RulersShown());
  axesLabel_ = MakeLabel("Axes", kAxesLabelAt);
  axesField_ = std::make_unique<AnalysisToolsNumericField>();
  PlaceField(*axesField_, kAxesFieldAt, true);
  SetFieldRules(*axesField_, FieldRules::Make(view_->GetAxesBrightness(), 1.0f, 0.0f, 1.0f, new IncrementorPercentage,
                                              new MouseTrackWarperPercentage, new StringDisplayPercentage));
}

void ScopeWindow::BuildHorizontalGroup() {
  SetMenuLabels(horizontal_, {"ZoomOffset", "MinMax"});
  timeUnitLabels_ = {{kSeconds, Grandel::LocalizedString("Seconds")}, {kSamples, Grandel::LocalizedString("Samples")}};
  timeUnitMenu_.AddListener(this);
  horizontal_.title = MakeLabel("Horizontal", kHorizontalTitleAt);
  MakeMenu(horizontal_, kHorizontalButton, false, nullptr, [this](std::int32_t mode) { SetHorizontalMode(mode); });
  auto field = [this](const Point& at) {
    axisFields_.push_back(std::make_unique<AnalysisToolsNumericField>());
    PlaceField(*axisFields_.back(), at, false);
    return axisFields_.back().get();
  };
  horizontalFields_.zoom = field(kHorizontalUpperAt);
  horizontalFields_.minimum = field(kHorizontalUpperAt);
  horizontalFields_.position = field(kHorizontalLowerAt);
  horizontalFields_.maximum = field(kHorizontalLowerAt);
  rowLabels_.push_back(MakeLabel("Zoom", kHorizontalUpperLabelAt));
  horizontalFields_.upperLabel = rowLabels_.back().get();
  rowLabels_.push_back(MakeLabel("Pos", kHorizontalLowerLabelAt));
  horizontalFields_.lowerLabel = rowLabels_.back().get();
  SetFieldRules(*horizontalFields_.zoom, ZoomRules(view_->GetHorizontalZoom(), 0.1f, 0.001f, 10.0f));
  SetHorizontalMode(horizontal_.mode);
  SetTimeUnit(timeUnit_);
  BuildHorizontalMenus();
}

void ScopeWindow::BuildHorizontalMenus() {
  FillMenu(horizontal_);
  Grandel::OSMenuHandle& menu = horizontal_.menu->GetMenu();
  menu.SetItemRefCon(static_cast<std::int16_t>(menu.AppendSeparator()), kSeparatorRefCon);
  horizontal_.menu->AppendSubmenu(Grandel::LocalizedString("TimeUnits"), &timeUnitMenu_);
  timeUnitMenu_.RemoveAllItems();
  for (const auto& [unit, text] : timeUnitLabels_) {
    const std::int16_t item = timeUnitMenu_.AppendItem(text, unit);
    EnableMenuItem(timeUnitMenu_.GetMenu().Get(), static_cast<UINT>(item - 1), MF_BYPOSITION | MF_ENABLED);
  }
  timeUnitMenu_.SetSelectedItem(timeUnitMenu_.FindItemByRefCon(timeUnit_));
}

void ScopeWindow::BuildVerticalGroup() {
  SetMenuLabels(vertical_, {"ZoomOffset", "MinMax"});
  vertical_.title = MakeLabel("Vertical", kVerticalTitleAt);
  MakeMenu(vertical_, kVerticalButton, false, nullptr, [this](std::int32_t mode) { SetVerticalMode(mode); });
  auto field = [this](const Point& at) {
    axisFields_.push_back(std::make_unique<AnalysisToolsNumericField>());
    PlaceField(*axisFields_.back(), at, false);
    return axisFields_.back().get();
  };
  verticalFields_.zoom = field(kVerticalUpperAt);
  verticalFields_.maximum = field(kVerticalUpperAt);
  verticalFields_.position = field(kVerticalLowerAt);
  verticalFields_.minimum = field(kVerticalLowerAt);
  rowLabels_.push_back(MakeLabel("Zoom", kVerticalUpperLabelAt));
  verticalFields_.upperLabel = rowLabels_.back().get();
  rowLabels_.push_back(MakeLabel("Pos", kVerticalLowerLabelAt));
  verticalFields_.lowerLabel = rowLabels_.back().get();
  SetFieldRules(*verticalFields_.zoom, ZoomRules(view_->GetVerticalZoom(), 1.0f, 0.5f, 200.0f));
  SetFieldRules(*verticalFields_.position, SignalRules(view_->GetVerticalOffset(), 0.0f, -1.0f, 1.0f));
  SetFieldRules(*verticalFields_.maximum, SignalRules(view_->GetLevelMax(true), 1.0f, -2.0f, 2.0f));
  SetFieldRules(*verticalFields_.minimum, SignalRules(view_->GetLevelMin(true), -1.0f, -2.0f, 2.0f));
  SetVerticalMode(vertical_.mode);
  FillMenu(vertical_);
}

void ScopeWindow::BuildStabilizeGroup() {
  SetMenuLabels(stabilizeGroup_, {"None", "Type1", "Type2"});
  stabilizeGroup_.title = MakeLabel("WaveformRecognition", kStabilizeTitleAt);
  MakeMenu(stabilizeGroup_, kStabilizeButton, false, &kStabilizeCurrentAt,
           [this](std::int32_t method) { SetStabilizeMethod(method); });
  SetStabilizeMethod(stabilizeGroup_.mode);
  FillMenu(stabilizeGroup_);
}

void ScopeWindow::BuildTriggerGroup() {
  SetMenuLabels(triggerGroup_, {"None", "Auto", "Normal", "SingleSweep"});
  triggerGroup_.title = MakeLabel("Trigger", kTriggerTitleAt);
  MakeMenu(triggerGroup_, kTriggerButton, false, &kTriggerCurrentAt,
           [this](std::int32_t method) { SetTriggerMethod(method); });
  lamp_ = std::make_unique<TriggerIndicatorLight>();
  lamp_->AttachTo(ControlPanel(), kLampAt);
  lamp_->SetVisible(true);
  view_->SetTriggerIndicator(lamp_.get());
  const ScopeTriggerSettings& trigger = view_->GetTriggerSettings();
  onLeft_ = MakeCheckBox("Left", {20, 232}, {33, 230}, trigger.onLeft);
  onRight_ = MakeCheckBox("Right", {60, 232}, {73, 230}, trigger.onRight);
  onPositive_ = MakeCheckBox("Pos", {20, 251}, {33, 249}, trigger.onPositiveSlope);
  onNegative_ = MakeCheckBox("Neg", {60, 251}, {73, 249}, trigger.onNegativeSlope);
  magnitude_ =
      MakeCheckBox("Magnitude", {20, 270}, {33, 268}, trigger.compareMode == ScopeTriggerSettings::kCompareMagnitude);
  levelLabel_ = MakeLabel("Level", kLevelLabelAt);
  levelField_ = std::make_unique<AnalysisToolsNumericField>();
  PlaceField(*levelField_, kLevelFieldAt, true);
  SetFieldRules(*levelField_, SignalRules(trigger.level, 0.0f, -1.0f, 1.0f));
  holdoffLabel_ = MakeLabel("Holdoff", kHoldoffLabelAt);
  holdoffField_ = std::make_unique<AnalysisToolsNumericField>();
  PlaceField(*holdoffField_, kHoldoffFieldAt, true);
  FieldRules holdoff;
  holdoff.value = static_cast<float>(view_->GetTriggerHoldoff());
  holdoff.minimum = 0.0f;
  holdoff.maximum = 60.0f;
  holdoff.incrementor = std::make_unique<IncrementorSignal>();
  holdoff.warper = std::make_unique<MouseTrackWarperLogTime>();
  holdoff.display = std::make_unique<StringDisplaySignal>();
  SetFieldRules(*holdoffField_, std::move(holdoff));
  SetTriggerMethod(triggerGroup_.mode);
  FillMenu(triggerGroup_);
}

// --- setters

void ScopeWindow::SetViewMode(std::int32_t mode) {
  viewGroup_.mode = mode;
  ShowCurrentItem(viewGroup_);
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

void ScopeWindow::SetVerticalMode(std::int32_t mode) {
  vertical_.mode = mode;
  SwitchAxisFields(verticalFields_, mode);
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
  ShowCurrentItem(stabilizeGroup_);
  view_->SetStabilisation(method == 1 || method == 2 ? method : 0);
}

void ScopeWindow::SetTriggerMethod(std::int32_t method) {
  triggerGroup_.mode = method;
  ShowCurrentItem(triggerGroup_);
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
  if (!horizontalFields_.position) return;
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
  SetFieldRules(*horizontalFields_.minimum, rules(view_->GetTimeMin(), -kDefaultTimeSpan));
  SetFieldRules(*horizontalFields_.maximum, rules(view_->GetTimeMax(), kDefaultTimeSpan));
  SetFieldRules(*horizontalFields_.position, rules(view_->GetHorizontalOffset(), 0.0f));
}

void ScopeWindow::ShowTimeAxisInFields() {
  if (!horizontalFields_.position) return;
  const auto scale = static_cast<float>(SecondsPerSample());
  horizontalFields_.zoom->SetValue(view_->GetHorizontalZoom());
  horizontalFields_.position->SetValue(view_->GetHorizontalOffset() * scale);
  horizontalFields_.minimum->SetValue(view_->GetTimeMin() * scale);
  horizontalFields_.maximum->SetValue(view_->GetTimeMax() * scale);
}

void ScopeWindow::ShowLevelAxisInFields() {
  verticalFields_.zoom->SetValue(view_->GetVerticalZoom());
  verticalFields_.position->SetValue(view_->GetVerticalOffset());
  verticalFields_.minimum->SetValue(view_->GetLevelMin(true));
  verticalFields_.maximum->SetValue(view_->GetLevelMax(true));
}

void ScopeWindow::TimeAxisChanged() {
  ShowTimeAxisInFields();
  LayoutTimeAxisLabels();
  leftMeasure_->Invalidate();
  rightMeasure_->Invalidate();
}

bool ScopeWindow::NumericFieldChanged(NumericField* field, float value, std::int32_t) {
  if (!field) return false;
  const auto toSamples = static_cast<float>(1.0 / SecondsPerSample());
  if (field == axesField_.get()) {
    view_->SetAxesBrightness(value);
  } else if (field == horizontalFields_.zoom) {
    view_->SetHorizontalZoom(value);
    TimeAxisChanged();
  } else if (field == horizontalFields_.position) {
    view_->SetHorizontalOffset(value * toSamples);
    TimeAxisChanged();
  } else if (field == horizontalFields_.minimum || field == horizontalFields_.maximum) {
    const float samples = value * toSamples;
    if (field == horizontalFields_.minimum) {
      if (!(samples < view_->GetTimeMax() - kScopeMinimumTimeSpan)) return false;
      view_->SetTimeMin(samples);
    } else {
      if (!(samples > view_->GetTimeMin() + kScopeMinimumTimeSpan)) return false;
      view_->SetTimeMax(samples);
    }
    TimeAxisChanged();
  } else if (field == verticalFields_.zoom || field == verticalFields_.position) {
    if (field == verticalFields_.zoom) {
      view_->SetVerticalZoom(value);
    } else {
      view_->SetVerticalOffset(value);
    }
    ShowLevelAxisInFields();
    LayoutLevelAxisLabels();
  } else if (field == verticalFields_.minimum || field == verticalFields_.maximum) {
    if (field == verticalFields_.minimum) {
      if (!(value < view_->GetLevelMax(true) - kScopeMinimumLevelSpan)) return false;
      view_->SetLevelMin(value);
    } else {
      if (!(value > view_->GetLevelMin(true) + kScopeMinimumLevelSpan)) return false;
      view_->SetLevelMax(value);
    }
    ShowLevelAxisInFields();
    LayoutLevelAxisLabels();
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

bool ScopeWindow::ButtonEvent(ButtonView* button, std::int32_t newState, std::int32_t modifiers) {
  if (!button) return true;
  const BoxChange change = ChangeOf(newState);
  ScopeTriggerSettings& trigger = view_->GetTriggerSettings();
  if (button == showRuler_.box.get()) {
    SetShowRulers(IsOnState(newState));
  } else if (button == magnitude_.box.get()) {
    if (change != BoxChange::kNone) view_->SetTriggerOnMagnitude(change == BoxChange::kOn);
  } else if (button == onLeft_.box.get() || button == onRight_.box.get() || button == onPositive_.box.get() ||
             button == onNegative_.box.get()) {
    if (change == BoxChange::kNone) return true;
    bool& flag = button == onLeft_.box.get()       ? trigger.onLeft
                 : button == onRight_.box.get()    ? trigger.onRight
                 : button == onPositive_.box.get() ? trigger.onPositiveSlope
                                                   : trigger.onNegativeSlope;
    flag = change == BoxChange::kOn;
  } else {
    return AnalysisWindow::ButtonEvent(button, newState, modifiers);
  }
  return true;
}

TBOutputEnableCheckBox* ScopeWindow::BoxOfLabel(const TextView* label) const {
  for (const LabelledBox* labelled : {&showRuler_, &onLeft_, &onRight_, &onPositive_, &onNegative_, &magnitude_}) {
    if (label && labelled->label.get() == label) return labelled->box.get();
  }
  return nullptr;
}

void ScopeWindow::LabelMouseDown(TextView* label, const Point& point, std::int32_t modifiers, bool doubleClick) {
  if (TBOutputEnableCheckBox* box = BoxOfLabel(label)) {
    box->MouseDown({2.0f, 2.0f}, modifiers, doubleClick);
    return;
  }
  AnalysisWindow::LabelMouseDown(label, point, modifiers, doubleClick);
}

void ScopeWindow::LabelMouseUp(TextView* label, std::int32_t modifiers) {
  if (TBOutputEnableCheckBox* box = BoxOfLabel(label)) box->MouseUp(modifiers);
}

void ScopeWindow::MenuItemSelected(Grandel::DynamicMenu* menu, std::int16_t index, std::int32_t refCon) {
  if (menu == &timeUnitMenu_) {
    SetTimeUnit(refCon);
    return;
  }
  AnalysisWindow::MenuItemSelected(menu, index, refCon);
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

ScopeWindow::Fields ScopeWindow::PanelFields() const {
  return {axesField_.get(), horizontalFields_, verticalFields_, levelField_.get(), holdoffField_.get()};
}

ScopeWindow::CheckBoxes ScopeWindow::PanelCheckBoxes() const {
  return {showRuler_.box.get(),  onLeft_.box.get(),     onRight_.box.get(),
          onPositive_.box.get(), onNegative_.box.get(), magnitude_.box.get()};
}
