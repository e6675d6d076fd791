#include "analyzer/windows/SpectralWindow.h"

#include <algorithm>
#include <cmath>

#include "analyzer/Source/Device.h"
#include "analyzer/Source/NVEQAnalysisController.h"
#include "analyzer/Source/PreferenceKeys.h"
#include "analyzer/framework/LocalizedStrings.h"
#include "analyzer/framework/SubView.h"
#include "analyzer/graph/GraphPane.h"
#include "analyzer/graph/Incrementors.h"
#include "analyzer/graph/MouseTrackWarpers.h"
#include "analyzer/graph/StringDisplays.h"
#include "analyzer/windows/FlyingEQReadout.h"
#include "analyzer/windows/NVEQGraphView.h"
#include "analyzer/windows/ScopeStatusNotification.h"
#include "analyzer/windows/SpectralFrequencyDrag.h"
#include "analyzer/windows/SpectralGraphPlacement.h"
#include "analyzer/windows/SpectralViewModes.h"
#include "analyzer/windows/TBOutputEnableCheckBox.h"
#include "analyzer/windows/WindowPreferences.h"

using namespace PreferenceKeyTable;

namespace {

constexpr float kDisplayOffset = NVEQGraphView::kDisplayOffset;
// A level zoom of 1 shows 64 dB.
constexpr float kFullLevelSpan = 64.0f;
constexpr Size kMenuButtonSize{9, 7};
constexpr Size kPauseButtonSize{10, 10};
constexpr Size kFrequencyLabelSize{50, 14};
constexpr Size kLevelLabelSize{40, 14};
constexpr std::int32_t kAxisLabelFontKind = 1;
constexpr std::int32_t kAxisLabelFontSize = 11;
// A frequency label may reach this far past its graph's edges.
constexpr float kFrequencyLabelOverhang = 30;

// The values whose change means other inputs: the interface and the chosen left and right inputs.
constexpr std::int32_t kChannelGlobals[] = {2, 16, 17};

bool PressesCheckBox(std::int32_t state) { return state == kButtonPressedOff || state == kButtonPressedOn; }

std::unique_ptr<StringDisplay> SignedWholeNumbers() {
  return std::make_unique<GeneralStringDisplay>(UString(u"%+0.0f"), UString(), 1.0);
}

AnalysisWindow::FieldRules ZoomRules(float value) {
  return {value, kSpectralZoomLimits.reset, kSpectralZoomLimits.minimum, kSpectralZoomLimits.maximum,
          std::make_unique<IncrementorZoom>(), std::make_unique<MouseTrackWarperZoom>(),
          std::make_unique<StringDisplayZoom>()};
}

AnalysisWindow::FieldRules UnitRules(float value) {
  return {value, kSpectralUnitLimits.reset, kSpectralUnitLimits.minimum, kSpectralUnitLimits.maximum,
          std::make_unique<IncrementorPercentage>(), std::make_unique<MouseTrackWarperPercentage>(),
          std::make_unique<StringDisplayPercentage>()};
}

// The frequency fields drag by the window's own rule, lent after the rules are set.
AnalysisWindow::FieldRules FrequencyRules(float value, const FieldLimits& limits) {
  return {value, limits.reset, limits.minimum, limits.maximum, std::make_unique<IncrementorSignal>(), nullptr,
          SignedWholeNumbers()};
}

AnalysisWindow::FieldRules LevelRules(float value, const FieldLimits& limits) {
  return {value,
          limits.reset,
          limits.minimum,
          limits.maximum,
          std::make_unique<IncrementorSignal>(),
          std::make_unique<GeneralMouseTrackWarper>(1.0f),
          SignedWholeNumbers()};
}

Rect ButtonFrame(Point at, Size size) { return {at.x, at.y, size.width, size.height}; }

float Centre(const GraphAxis& axis) { return (axis.min + axis.max) / 2; }
float Bottom(const Rect& rect) { return rect.y + rect.height; }
float Right(const Rect& rect) { return rect.x + rect.width; }

}  // namespace

SpectralWindow::SpectralWindow(const AnalysisWindowArgs& args)
    : AnalysisWindow(args, FrameStyle{.widthKey = &kSpectralWindowWidth, .heightKey = &kSpectralWindowHeight}) {
  view_.mode = kSpectralMax;
  color_.mode = 1;
  horizontal_.mode = kMinMax;
  vertical_.mode = kMinMax;
  channelNames_.SetDevice(GetDevice());
  for (auto* graph : {&graph1_, &graph2_}) {
    *graph = std::make_unique<NVEQGraphView>(GetDevice(), this, Controller());
    (*graph)->AttachTo(*this, kPlotOrigin);
    (*graph)->SetSize(args.width - kPlotWidthInset, args.height - kPlotHeightInset);
  }
  // The second graph shows only in the split modes: a stored mode outside
  // the menu places neither, and the first must not lie under the second.
  graph1_->SetVisible(true);
  graph2_->SetVisible(false);
  for (auto [readout, graph] : {std::pair{&readout1_, graph1_.get()}, std::pair{&readout2_, graph2_.get()}}) {
    *readout = std::make_unique<FlyingEQReadout>(GetDevice(), graph);
    (*readout)->AttachTo(*this, 0, 0);
    (*readout)->SetVisible(false);
  }
  SetMainView(graph1_.get());
  notice_ = std::make_unique<ScopeStatusNotification>(this, graph1_.get());
  SetStatusNotice(notice_.get());
  CentreStatusNotice();

  LoadPreferences();
  AttachControlPanel();
  BuildControlPanel();
  SetViewMode(view_.mode);
  BuildPanelFrame();
  FinishConstruction();
}

SpectralWindow::~SpectralWindow() {
  CloseFrame();
  DetachFromDevice();
}

// --- settings

void SpectralWindow::ReadPreferences(WindowPreferences& preferences) {
  std::int32_t stored = 0;
  if (preferences.ReadInt(kSpectralWinShowFFT, stored)) showSpectrum_ = stored == 1;
  if (preferences.ReadInt(kSpectralWinShowWaterfall, stored)) showSpectrogram_ = stored == 1;
  OnBothGraphs([&](NVEQGraphView& graph) {
    graph.SetDisplay(NVEQGraphView::kSpectrumCurve, showSpectrum_);
    graph.SetDisplay(NVEQGraphView::kSpectrogram, showSpectrogram_);
  });
  preferences.ReadRange(kSpectralXMinRect, kSpectralXMaxRect, stored_.frequencyMinimum, stored_.frequencyMaximum,
                        kAxisGap);
  preferences.ReadRange(kSpectralYMinRect, kSpectralYMaxRect, stored_.levels.minimum, stored_.levels.maximum,
                        kAxisGap);
  preferences.ReadRange(kSpectralYMinSub, kSpectralYMaxSub, stored_.subtractLevels.minimum,
                        stored_.subtractLevels.maximum, kAxisGap);
  float brightness = 1.0f;
  if (preferences.ReadFloat(kSpectralAxesBrightness, brightness)) {
    OnBothGraphs([&](NVEQGraphView& graph) {
      graph.SetAxesBrightness(brightness);
      graph.ApplyAxesBrightness();
    });
  }
  preferences.ReadInt(kSpectralHorizontalMode, horizontal_.mode);
  preferences.ReadInt(kSpectralVerticalMode, vertical_.mode);
  preferences.ReadInt(kSpectralViewMode, view_.mode);
  preferences.ReadInt(kSpectralColorMode, color_.mode);
  if (preferences.ReadInt(kSpectralFreqMode, stored)) {
    OnBothGraphs([&](NVEQGraphView& graph) { graph.SetLinearFrequency(stored == 1); });
  }
  // A floor outside the field's range would leave the colour scale without height.
  for (auto [key, floor] : {std::pair{&kSpectralWindowFloor, &stored_.levels.floor},
                            std::pair{&kSpectralWindowFloorSub, &stored_.subtractLevels.floor}}) {
    if (preferences.ReadFloat(*key, *floor)) {
      *floor = std::clamp(*floor, NVEQGraphView::kLowestFloor, NVEQGraphView::kHighestFloor);
    }
  }
  float opacity = 1.0f;
  if (preferences.ReadFloat(kSpectralWindowAlpha, opacity)) {
    OnBothGraphs([&](NVEQGraphView& graph) { graph.SetSpectrogramAlpha(opacity); });
  }
}

void SpectralWindow::WritePreferences(WindowPreferences& preferences) {
  const std::int32_t display = graph1_->DisplayFlags();
  preferences.WriteInt(kSpectralWinShowFFT, (display & NVEQGraphView::kSpectrumCurve) != 0 ? 1 : 0);
  preferences.WriteInt(kSpectralWinShowWaterfall, (display & NVEQGraphView::kSpectrogram) != 0 ? 1 : 0);
  preferences.WriteFloat(kSpectralXMinRect, stored_.frequencyMinimum);
  preferences.WriteFloat(kSpectralXMaxRect, stored_.frequencyMaximum);
  preferences.WriteFloat(kSpectralYMinRect, stored_.levels.minimum);
  preferences.WriteFloat(kSpectralYMaxRect, stored_.levels.maximum);
  preferences.WriteFloat(kSpectralYMinSub, stored_.subtractLevels.minimum);
  preferences.WriteFloat(kSpectralYMaxSub, stored_.subtractLevels.maximum);
  preferences.WriteFloat(kSpectralAxesBrightness, graph1_->GetAxesBrightness());
  preferences.WriteInt(kSpectralHorizontalMode, horizontal_.mode);
  preferences.WriteInt(kSpectralVerticalMode, vertical_.mode);
  preferences.WriteInt(kSpectralViewMode, view_.mode);
  preferences.WriteInt(kSpectralColorMode, color_.mode);
  preferences.WriteInt(kSpectralFreqMode, graph1_->IsLinearFrequency() ? 1 : 0);
  preferences.WriteFloat(kSpectralWindowFloor, stored_.levels.floor);
  preferences.WriteFloat(kSpectralWindowFloorSub, stored_.subtractLevels.floor);
  preferences.WriteFloat(kSpectralWindowAlpha, graph1_->GetSpectrogramAlpha());
}

// --- the panel

void SpectralWindow::BuildControlPanel() {
  view_.title = MakeLabel("View", {20, 0});
  SetMenuLabels(view_, {"Left", "Right", "SplitScreenH", "SplitScreenV", "Shared", "Max", "Subtract"});
  const Point viewCurrent{30, 15};
  MakeMenu(view_, ButtonFrame({20, 18}, kMenuButtonSize), false, &viewCurrent, [this](std::int32_t mode) { SetViewMode(mode); });
  FillMenu(view_);
  MakePauseButton(ButtonFrame({90, 2}, kPauseButtonSize));

  struct CheckBoxRow {
    std::unique_ptr<TBOutputEnableCheckBox>& box;
    std::unique_ptr<TextView>& label;
    const char* key;
    float y;
    bool on;
  };
  for (const CheckBoxRow& row : {CheckBoxRow{showSpectrumBox_, showSpectrumLabel_, "ShowFFT", 30, showSpectrum_},
                                 CheckBoxRow{showSpectrogramBox_, showSpectrogramLabel_, "ShowSpectrogram", 45,
                                             showSpectrogram_}}) {
    row.box = std::make_unique<TBOutputEnableCheckBox>();
    row.box->AttachTo(ControlPanel(), 15, row.y + 2);
    row.box->SetClient(this);
    row.box->SetState(row.on ? kButtonOn : kButtonOff);
    row.box->SetVisible(true);
    row.label = MakeLabel(row.key, {28, row.y});
    row.label->clickable = true;
    row.label->SetClient(this);
  }

  SetMenuLabels(color_, {"Grayscale", "Color"});
  const Point colorCurrent{30, 60};
  MakeMenu(color_, ButtonFrame({20, 63}, kMenuButtonSize), false, &colorCurrent, [this](std::int32_t mode) { SetColorMode(mode); });
  SetColorMode(color_.mode);
  FillMenu(color_);

  SetMenuLabels(scale_, {"Logarithmic", "Linear"});
  const Point scaleCurrent{30, 75};
  MakeMenu(scale_, ButtonFrame({20, 78}, kMenuButtonSize), false, &scaleCurrent,
           [this](std::int32_t mode) { SetFrequencyScale(mode); });
  SetFrequencyScale(graph1_->IsLinearFrequency() ? 1 : 0);
  FillMenu(scale_);

  axesLabel_ = MakeLabel("Axes", {15, 92});
  PlaceField(axesField_, {52, 92}, true);
  SetFieldRules(axesField_, UnitRules(graph1_->GetAxesBrightness()));

  horizontal_.title = MakeLabel("Horizontal", {20, 115});
  SetMenuLabels(horizontal_, {"ZoomOffset", "MinMax"});
  MakeMenu(horizontal_, ButtonFrame({90, 118}, kMenuButtonSize), false, nullptr,
           [this](std::int32_t mode) { SetHorizontalMode(mode); });
  PlaceField(frequencyZoomField_, {52, 127}, false);
  PlaceField(frequencyMinimumField_, {52, 127}, false);
  PlaceField(frequencyOffsetField_, {52, 141}, false);
  PlaceField(frequencyMaximumField_, {52, 141}, false);
  horizontalUpperLabel_ = MakeLabel("Min", {15, 127});
  horizontalLowerLabel_ = MakeLabel("Max", {15, 141});
  horizontalFields_ = {&frequencyZoomField_,  &frequencyOffsetField_,     &frequencyMinimumField_,
                       &frequencyMaximumField_, horizontalUpperLabel_.get(), horizontalLowerLabel_.get(), false};
  SetHorizontalMode(horizontal_.mode);
  BuildHorizontalMenu();

  vertical_.title = MakeLabel("Vertical", {20, 165});
  SetMenuLabels(vertical_, {"ZoomOffset", "MinMax"});
  MakeMenu(vertical_, ButtonFrame({90, 168}, kMenuButtonSize), false, nullptr,
           [this](std::int32_t mode) { SetVerticalMode(mode); });
  PlaceField(levelZoomField_, {52, 177}, false);
  PlaceField(levelMaximumField_, {52, 177}, false);
  PlaceField(levelOffsetField_, {52, 191}, false);
  PlaceField(levelMinimumField_, {52, 191}, false);
  verticalUpperLabel_ = MakeLabel("Max", {15, 177});
  verticalLowerLabel_ = MakeLabel("Min", {15, 191});
  verticalFields_ = {&levelZoomField_,         &levelOffsetField_,          &levelMinimumField_,
                     &levelMaximumField_,      verticalUpperLabel_.get(), verticalLowerLabel_.get(), true};
  SetVerticalMode(vertical_.mode);
  FillMenu(vertical_);

  spectrogramTitle_ = MakeLabel("Spectrogram", {20, 215});
  PlaceField(floorField_, {52, 227}, true);
  const SpectralFieldLimits limits = SpectralFieldLimitsFor(UsableSampleRate(SampleRate()) * 0.5, view_.mode);
  SetFieldRules(floorField_, {graph1_->GetFloor(), limits.floor.reset, limits.floor.minimum, limits.floor.maximum,
                              std::make_unique<IncrementorSample>(), std::make_unique<GeneralMouseTrackWarper>(0.5f),
                              std::make_unique<GeneralStringDisplay>(
                                  UString(u"%0.0f"), UString(u" ") + Grandel::LocalizedString("DB"), 1.0)});
  PlaceField(opacityField_, {52, 241}, true);
  SetFieldRules(opacityField_, UnitRules(graph1_->GetSpectrogramAlpha()));
  floorLabel_ = MakeLabel("Floor", {15, 227});
  opacityLabel_ = MakeLabel("Alpha", {15, 241});
}

void SpectralWindow::BuildPanelFrame() {
  SetGroupFrames({{view_.title.get(), Pause(), &axesField_},
                  {horizontal_.title.get(), horizontal_.button.get(), &frequencyOffsetField_},
                  {vertical_.title.get(), vertical_.button.get(), &levelOffsetField_},
                  {spectrogramTitle_.get(), nullptr, &opacityField_}});
}

SpectralWindow::Fields SpectralWindow::PanelFields() {
  return {axesField_,         frequencyZoomField_, frequencyOffsetField_, frequencyMinimumField_,
          frequencyMaximumField_, levelZoomField_,  levelOffsetField_,     levelMaximumField_,
          levelMinimumField_, floorField_,         opacityField_};
}

ButtonView& SpectralWindow::ShowSpectrumBox() const { return *showSpectrumBox_; }
ButtonView& SpectralWindow::ShowSpectrogramBox() const { return *showSpectrogramBox_; }

// --- modes

void SpectralWindow::SetViewMode(std::int32_t mode) {
  view_.mode = mode;
  LayoutGraphs(GetSize());
  RebindToDevice();
  ShowCurrentItem(view_);
  ConfigureAxisFields();
  LayoutFrequencyLabels();
  LayoutLevelLabels();
}

void SpectralWindow::SetColorMode(std::int32_t mode) {
  color_.mode = mode;
  ShowCurrentItem(color_);
  OnBothGraphs([&](NVEQGraphView& graph) { graph.SetColorMap(mode == 0 ? NVEQGraphView::kGrey : NVEQGraphView::kColor); });
}

void SpectralWindow::SetFrequencyScale(std::int32_t mode) {
  scale_.mode = mode;
  ShowCurrentItem(scale_);
  OnBothGraphs([&](NVEQGraphView& graph) { graph.SetLinearFrequency(mode == 1); });
  LayoutFrequencyLabels();
  LayoutLevelLabels();
}

void SpectralWindow::SetVerticalMode(std::int32_t mode) {
  vertical_.mode = mode;
  SwitchAxisFields(verticalFields_, mode);
}

// --- device and controller

void SpectralWindow::DeviceAttached(Device& device) {
  notice_->SetDevice(&device);
  channelNames_.Attach(this);
  RebindToDevice();
}

void SpectralWindow::RebindToDevice() {
  OnBothGraphs([](NVEQGraphView& graph) { graph.DetachFromDevice(); });
  ReleaseReadouts();
  graph1_->SetChannel(FirstGraphChannelBits(view_.mode));
  graph2_->SetChannel(kSecondGraphChannelBits);
  OnBothGraphs([](NVEQGraphView& graph) { graph.ResetBandHandles(); });
  LayoutLevelLabels();
}

void SpectralWindow::DetachFromDevice() {
  notice_->ReleaseDevice();
  channelNames_.Detach(this);
  OnBothGraphs([](NVEQGraphView& graph) { graph.DetachFromDevice(); });
  ReleaseReadouts();
}

void SpectralWindow::ReleaseReadouts() {
  for (FlyingEQReadout* readout : {readout1_.get(), readout2_.get()}) {
    readout->Release();
    readout->ShowBand(nullptr, 0);
  }
}

void SpectralWindow::SampleRateChanged() {
  OnBothGraphs([](NVEQGraphView& graph) { graph.SampleRateChanged(); });
  ConfigureAxisFields();
  LayoutFrequencyLabels();
  LayoutLevelLabels();
}

void SpectralWindow::OtherValueChanged(Value* value, float) {
  if (!value) return;
  bool choosesInputs = channelNames_.Contains(value);
  if (Device* device = GetDevice()) {
    for (std::int32_t global : kChannelGlobals) choosesInputs |= device->GetGlobalValue(global) == value;
  }
  if (choosesInputs) RebindToDevice();
}

void SpectralWindow::AttachViews(NVEQAnalysisControllerClient& controller, bool attach) {
  controller.SetGraphView3(attach ? graph1_.get() : nullptr);
  controller.SetGraphView4(attach ? graph2_.get() : nullptr);
}

// The graphs start the controller themselves.
void SpectralWindow::StartAnalysis(NVEQAnalysisControllerClient&) {
  OnBothGraphs([](NVEQGraphView& graph) { graph.Start(); });
}

void SpectralWindow::BandSelected(FreqGainControlPoint* handle, std::int32_t band, NVEQGraphView* graph) {
  // The graphs report before their readouts exist.
  FlyingEQReadout* readout = nullptr;
  if (graph && graph == graph1_.get()) readout = readout1_.get();
  if (graph && graph == graph2_.get()) readout = readout2_.get();
  if (readout) readout->ShowBand(handle, band);
}

// --- buttons and labels

bool SpectralWindow::ButtonEvent(ButtonView* button, std::int32_t newState, std::int32_t modifiers) {
  std::int32_t kind = 0;
  if (button && button == showSpectrumBox_.get()) kind = NVEQGraphView::kSpectrumCurve;
  if (button && button == showSpectrogramBox_.get()) kind = NVEQGraphView::kSpectrogram;
  if (kind == 0) return AnalysisWindow::ButtonEvent(button, newState, modifiers);
  if (PressesCheckBox(newState)) {
    OnBothGraphs([&](NVEQGraphView& graph) { graph.SetDisplay(kind, newState == kButtonPressedOn); });
    OnBothGraphs([](NVEQGraphView& graph) { graph.Start(); });
  }
  return true;
}

void SpectralWindow::SetPaused(bool paused) {
  OnBothGraphs([&](NVEQGraphView& graph) { graph.SetPaused(paused); });
}

void SpectralWindow::LabelMouseDown(TextView* label, const Point& point, std::int32_t modifiers, bool doubleClick) {
  if (label && label == showSpectrumLabel_.get()) return showSpectrumBox_->MouseDown(point, modifiers, doubleClick);
  if (label && label == showSpectrogramLabel_.get()) {
    return showSpectrogramBox_->MouseDown(point, modifiers, doubleClick);
  }
  AnalysisWindow::LabelMouseDown(label, point, modifiers, doubleClick);
}

void SpectralWindow::LabelMouseUp(TextView* label, std::int32_t modifiers) {
  if (label && label == showSpectrumLabel_.get()) showSpectrumBox_->MouseUp(modifiers);
  if (label && label == showSpectrogramLabel_.get()) showSpectrogramBox_->MouseUp(modifiers);
}

// --- axes and fields

template <typename Change>
void SpectralWindow::OnBothGraphs(Change change) {
  change(*graph1_);
  change(*graph2_);
}

void SpectralWindow::ConfigureAxisFields() {
  const SpectralFieldLimits limits = SpectralFieldLimitsFor(UsableSampleRate(SampleRate()) * 0.5, view_.mode);
  const SpectralLevelRange& levels = stored_.LevelsFor(view_.mode);
  OnBothGraphs([&](NVEQGraphView& graph) {
    graph.SetFrequencyMin(stored_.frequencyMinimum);
    graph.SetFrequencyMax(stored_.frequencyMaximum);
  });
  OnBothGraphs([&](NVEQGraphView& graph) {
    graph.Pane().yAxis.SetMinimum(levels.minimum + kDisplayOffset);
    graph.Pane().RebuildAllPlots();
    graph.SetLevelMax(levels.maximum + kDisplayOffset);
    graph.SetFloor(levels.floor);
  });

  const GraphAxis& frequency = graph1_->Pane().xAxis;
  const GraphAxis& level = graph1_->Pane().yAxis;
  SetFieldRules(frequencyZoomField_, ZoomRules(graph1_->GetFrequencyZoom()));
  SetFieldRules(frequencyOffsetField_, FrequencyRules(Centre(frequency), limits.frequencyOffset));
  SetFieldRules(frequencyMinimumField_, FrequencyRules(frequency.min, limits.frequencyMinimum));
  SetFieldRules(frequencyMaximumField_, FrequencyRules(frequency.max, limits.frequencyMaximum));
  for (NumericField* field : {&frequencyOffsetField_, &frequencyMinimumField_, &frequencyMaximumField_}) {
    field->BorrowMouseTrackWarper(this);
  }
  SetFieldRules(levelZoomField_, ZoomRules(kFullLevelSpan / (level.max - level.min)));
  SetFieldRules(levelOffsetField_, LevelRules(Centre(level) - kDisplayOffset, limits.levelOffset));
  SetFieldRules(levelMaximumField_, LevelRules(level.max - kDisplayOffset, limits.levelMaximum));
  SetFieldRules(levelMinimumField_, LevelRules(level.min - kDisplayOffset, limits.levelMinimum));
  floorField_.SetValue(graph1_->GetFloor());
  floorField_.SetDefaultValue(limits.floor.reset);
}

bool SpectralWindow::NumericFieldChanged(NumericField* field, float value, std::int32_t) {
  const bool accepted = ApplyFieldChange(field, value);
  TakeStoredSettingsFromGraph();
  return accepted;
}

bool SpectralWindow::ApplyFieldChange(NumericField* field, float value) {
  const GraphAxis& frequency = graph1_->Pane().xAxis;
  const GraphAxis& level = graph1_->Pane().yAxis;
  if (field == &axesField_) {
    OnBothGraphs([&](NVEQGraphView& graph) {
      graph.SetAxesBrightness(value);
      graph.ApplyAxesBrightness();
    });
  } else if (field == &frequencyZoomField_ || field == &frequencyOffsetField_) {
    const bool zoom = field == &frequencyZoomField_;
    OnBothGraphs([&](NVEQGraphView& graph) { zoom ? graph.SetFrequencyZoom(value) : graph.SetFrequencyCentre(value); });
    frequencyMinimumField_.SetValue(frequency.min);
    frequencyMaximumField_.SetValue(frequency.max);
    LayoutFrequencyLabels();
  } else if (field == &frequencyMinimumField_ || field == &frequencyMaximumField_) {
    const bool minimum = field == &frequencyMinimumField_;
    if (minimum ? !(value < frequency.max - kAxisGap) : !(value > frequency.min + kAxisGap)) return false;
    OnBothGraphs([&](NVEQGraphView& graph) { minimum ? graph.SetFrequencyMin(value) : graph.SetFrequencyMax(value); });
    ShowFrequencyRange();
  } else if (field == &levelZoomField_ || field == &levelOffsetField_) {
    const bool zoom = field == &levelZoomField_;
    OnBothGraphs(
        [&](NVEQGraphView& graph) { zoom ? graph.SetLevelZoom(value) : graph.SetLevelCentre(value + kDisplayOffset); });
    levelMinimumField_.SetValue(level.min - kDisplayOffset);
    levelMaximumField_.SetValue(level.max - kDisplayOffset);
    LayoutLevelLabels();
  } else if (field == &levelMinimumField_) {
    if (!(value < level.max - kDisplayOffset - kAxisGap)) return false;
    OnBothGraphs([&](NVEQGraphView& graph) {
      graph.Pane().yAxis.SetMinimum(value + kDisplayOffset);
      graph.Pane().RebuildAllPlots();
    });
    ShowLevelRange();
  } else if (field == &levelMaximumField_) {
    if (!(value > level.min - kDisplayOffset + kAxisGap)) return false;
    OnBothGraphs([&](NVEQGraphView& graph) { graph.SetLevelMax(value + kDisplayOffset); });
    ShowLevelRange();
  } else if (field == &floorField_) {
    OnBothGraphs([&](NVEQGraphView& graph) { graph.SetFloor(value); });
  } else if (field == &opacityField_) {
    OnBothGraphs([&](NVEQGraphView& graph) { graph.SetSpectrogramAlpha(value); });
  } else {
    return false;
  }
  return true;
}

void SpectralWindow::ShowFrequencyRange() {
  frequencyZoomField_.SetValue(graph1_->GetFrequencyZoom());
  frequencyOffsetField_.SetValue(Centre(graph1_->Pane().xAxis));
  LayoutFrequencyLabels();
}

void SpectralWindow::ShowLevelRange() {
  const GraphAxis& level = graph1_->Pane().yAxis;
  levelZoomField_.SetValue(kFullLevelSpan / (level.max - level.min));
  levelOffsetField_.SetValue(Centre(level) - kDisplayOffset);
  LayoutLevelLabels();
}

void SpectralWindow::TakeStoredSettingsFromGraph() {
  const GraphPane& pane = graph1_->Pane();
  stored_.frequencyMinimum = pane.xAxis.min;
  stored_.frequencyMaximum = pane.xAxis.max;
  SpectralLevelRange& levels = stored_.LevelsFor(view_.mode);
  levels = {pane.yAxis.min - kDisplayOffset, pane.yAxis.max - kDisplayOffset, graph1_->GetFloor()};
}

float SpectralWindow::WarpMouseTrack(NumericField* field, float value, Point& movement, float minimum,
                                     float maximum) {
  FrequencyField which = FrequencyField::kOffset;
  if (field == &frequencyMinimumField_) which = FrequencyField::kMinimum;
  if (field == &frequencyMaximumField_) which = FrequencyField::kMaximum;
  return DraggedFrequency(which, graph1_->Pane().xAxis, value, movement, minimum, maximum);
}

// --- layout

void SpectralWindow::LayoutGraphs(const Size& size) {
  const auto placement = PlaceSpectralGraphs(size, view_.mode);
  if (!placement) return;
  auto place = [](NVEQGraphView& graph, const Rect& frame) {
    graph.SetPosition(frame.x, frame.y);
    graph.SetSize(frame.width, frame.height);
  };
  place(*graph1_, placement->first);
  if (placement->secondShown) place(*graph2_, placement->second);
  graph2_->SetVisible(placement->secondShown);
}

void SpectralWindow::LayoutViews(const Size& size) { LayoutGraphs(size); }

void SpectralWindow::LayoutRefresh() {
  readout1_->PlaceNearHandle();
  readout2_->PlaceNearHandle();
  frequencyZoomField_.SetValue(graph1_->GetFrequencyZoom());
  frequencyOffsetField_.SetValue(Centre(graph1_->Pane().xAxis));
  LayoutFrequencyLabels();
  LayoutLevelLabels();
}

void SpectralWindow::LayoutFrequencyLabels() {
  const unsigned budget = FrequencyLabelBudget(graph1_->GetSize().width);
  frequencyLabels_.clear();
  std::vector<SpectralAxisTick> ticks;
  for (NVEQGraphView* graph : {graph1_.get(), graph2_.get()}) {
    if (graph == graph2_.get() && view_.mode != kSpectralSideBySide) break;
    for (const SpectralAxisTick& tick : FrequencyTicks(graph->Pane().xAxis, graph->GetSize().width, budget)) {
      frequencyLabels_.push_back({tick, FormatAxisNumber(tick.extraDecimals, tick.step, tick.value), graph});
      ticks.push_back(tick);
    }
  }
  PlaceLabels(true);
  const std::vector<float> grid =
      FrequencyGridLines(!graph1_->IsLinearFrequency(), UsableSampleRate(SampleRate()), ticks);
  OnBothGraphs([&](NVEQGraphView& graph) { graph.SetFrequencyGridLines(grid); });
}

void SpectralWindow::LayoutLevelLabels() {
  const unsigned budget = LevelLabelBudget(graph1_->GetSize().height);
  levelLabels_.clear();
  std::vector<float> grid;
  for (NVEQGraphView* graph : {graph1_.get(), graph2_.get()}) {
    if (graph == graph2_.get() && view_.mode != kSpectralStacked) break;
    for (const SpectralAxisTick& tick : LevelTicks(graph->Pane().yAxis, graph->GetSize().height, budget)) {
      levelLabels_.push_back({tick, FormatAxisNumber(tick.extraDecimals, tick.step, tick.value), graph});
      grid.push_back(static_cast<float>(tick.value));
    }
  }
  PlaceLabels(false);
  OnBothGraphs([&](NVEQGraphView& graph) { graph.SetLevelGridLines(grid); });
}

void SpectralWindow::PlaceLabels(bool frequency) {
  const std::vector<AxisLabel>& labels = frequency ? frequencyLabels_ : levelLabels_;
  std::vector<std::unique_ptr<TextView>>& views = frequency ? frequencyLabelViews_ : levelLabelViews_;
  while (views.size() < labels.size()) {
    auto view = std::make_unique<TextView>();
    view->AttachTo(*this, 0, 0);
    view->SetSize(frequency ? kFrequencyLabelSize : kLevelLabelSize);
    view->SetFont(kAxisLabelFontKind, kAxisLabelFontSize, kLabelColor);
    view->SetColor(kLabelColor);
    view->clickable = false;
    view->alignment = frequency ? TextView::kAlignCentre : TextView::kAlignRight;
    view->baselineMode = frequency;
    view->baselineOffset = frequency ? 10.0f : 0.0f;
    view->SetFontSize(kAxisLabelFontSize);
    views.push_back(std::move(view));
  }
  for (std::size_t i = 0; i < views.size(); ++i) {
    TextView& view = *views[i];
    if (i >= labels.size()) {
      view.SetVisible(false);
      continue;
    }
    const AxisLabel& label = labels[i];
    const Rect graph = label.graph->GetFrame();
    Rect frame = view.GetFrame();
    bool shown = true;
    if (frequency) {
      frame.x = std::round(2 * (graph.x + label.tick.position - kFrequencyLabelSize.width / 2)) / 2;
      frame.y = GetSize().height - 40;
      shown = frame.x >= graph.x - kFrequencyLabelOverhang &&
              Right(frame) <= Right(graph) + kFrequencyLabelOverhang;
    } else {
      frame.x = graph.x - 42;
      frame.y = std::round(graph.y + label.tick.position - kLevelLabelSize.height / 2);
      shown = Bottom(frame) <= Bottom(graph);
    }
    view.SetPosition(frame.x, frame.y);
    view.SetText(label.text);
    view.SetVisible(shown);
  }
}

std::vector<const TextView*> SpectralWindow::ShownLabelViews(bool frequency) const {
  std::vector<const TextView*> shown;
  for (const auto& view : frequency ? frequencyLabelViews_ : levelLabelViews_) {
    if (view->State().VisibleFlag()) shown.push_back(view.get());
  }
  return shown;
}

// --- drawing

void SpectralWindow::Draw(Grandel::DrawingContext& context) {
  DrawBackdrop(context);
  const Rect first = graph1_->GetFrame();
  const Rect second = graph2_->GetFrame();
  if (view_.mode == kSpectralSideBySide) {
    context.FillRect({Right(first), first.y, second.x - Right(first), first.height}, kInnerColor);
  } else if (view_.mode == kSpectralStacked) {
    context.FillRect({first.x, Bottom(first), first.width, second.y - Bottom(first)}, kInnerColor);
  }
  DrawGrowBox(context);
}
