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
constexpr Size kFrequencyLabelSize{50, 14};
constexpr Size kLevelLabelSize{40, 14};
constexpr std::int32_t kAxisLabelFontKind = 1;
constexpr std::int32_t kAxisLabelFontSize = 11;
// A frequency label may reach this far past its graph's edges.
constexpr float kFrequencyLabelOverhang = 30;

// The values whose change means other inputs: the interface and the chosen left and right inputs.
constexpr std::int32_t kChannelGlobals[] = {2, 16, 17};

using panel_layout::CheckBoxPlace;
using panel_layout::FieldRow;
using panel_layout::MenuPlace;

// The panel, top to bottom.
constexpr struct {
  Point viewTitle{20, 0};
  MenuPlace viewMenu{{20, 18}, Point{30, 15}};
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

float Centre(const GraphAxis& axis) { return (axis.min + axis.max) / 2; }
float Bottom(const Rect& rect) { return rect.y + rect.height; }
float Right(const Rect& rect) { return rect.x + rect.width; }

}  // namespace

SpectralWindow::SpectralWindow(const AnalysisWindowArgs& args)
    : AnalysisWindow(args, FrameStyle{.widthKey = &kSpectralWindowWidth, .heightKey = &kSpectralWindowHeight}) {
  view_.mode = kSpectralMax;
  color_.mode = 1;
  horizontal_.Menu().mode = kMinMax;
  vertical_.Menu().mode = kMinMax;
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

  Open();
}

SpectralWindow::~SpectralWindow() {
  CloseFrame();
  DetachFromDevice();
}

// --- settings

void SpectralWindow::ReadPreferences(WindowPreferences& preferences) {
  std::int32_t stored = 0;
  if (preferences.ReadInt(kSpectralWinShowFFT, stored)) shownAtStart_.spectrum = stored == 1;
  if (preferences.ReadInt(kSpectralWinShowWaterfall, stored)) shownAtStart_.spectrogram = stored == 1;
  OnBothGraphs([&](NVEQGraphView& graph) {
    graph.SetDisplay(NVEQGraphView::kSpectrumCurve, shownAtStart_.spectrum);
    graph.SetDisplay(NVEQGraphView::kSpectrogram, shownAtStart_.spectrogram);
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
  preferences.ReadInt(kSpectralHorizontalMode, horizontal_.Menu().mode);
  preferences.ReadInt(kSpectralVerticalMode, vertical_.Menu().mode);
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
  preferences.WriteInt(kSpectralHorizontalMode, horizontal_.Mode());
  preferences.WriteInt(kSpectralVerticalMode, vertical_.Mode());
  preferences.WriteInt(kSpectralViewMode, view_.mode);
  preferences.WriteInt(kSpectralColorMode, color_.mode);
  preferences.WriteInt(kSpectralFreqMode, graph1_->IsLinearFrequency() ? 1 : 0);
  preferences.WriteFloat(kSpectralWindowFloor, stored_.levels.floor);
  preferences.WriteFloat(kSpectralWindowFloorSub, stored_.subtractLevels.floor);
  preferences.WriteFloat(kSpectralWindowAlpha, graph1_->GetSpectrogramAlpha());
}

// --- the panel

void SpectralWindow::BuildPanel() {
  BuildViewGroup();
  BuildAxisGroups();
  BuildSpectrogramGroup();
  SetViewMode(view_.mode);
}

void SpectralWindow::BuildViewGroup() {
  viewTitle_ = MakeLabel("View", kPanel.viewTitle);
  view_.SetLabels({"Left", "Right", "SplitScreenH", "SplitScreenV", "Shared", "Max", "Subtract"});
  view_.Attach(ControlPanel(), kPanel.viewMenu, false, [this](std::int32_t mode) { SetViewMode(mode); });
  view_.Fill();
  MakePauseButton();
  auto show = [this](std::int32_t kind) {
    return [this, kind](std::int32_t state) {
      if (!PressesCheckBox(state)) return;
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
  SetColorMode(color_.mode);
  color_.Fill();

  scale_.SetLabels({"Logarithmic", "Linear"});
  scale_.Attach(ControlPanel(), kPanel.scaleMenu, false, [this](std::int32_t mode) { SetFrequencyScale(mode); });
  SetFrequencyScale(graph1_->IsLinearFrequency() ? 1 : 0);
  scale_.Fill();

  axesLabel_ = MakeLabel("Axes", kPanel.axes.LabelAt());
  PlaceField(axesField_, kPanel.axes.FieldAt(), true);
  SetFieldRules(axesField_, UnitRules(graph1_->GetAxesBrightness()));
}

void SpectralWindow::BuildAxisGroups() {
  // Every change of an axis is kept as the view mode's stored settings, taken or not.
  auto kept = [this](bool (SpectralWindow::*change)(float)) {
    return [this, change](float value) {
      const bool taken = (this->*change)(value);
      TakeStoredSettingsFromGraph();
      return taken;
    };
  };
  horizontal_.Attach(ControlPanel(), kPanel.horizontalTop,
                     {.zoom = kept(&SpectralWindow::ZoomFrequency),
                      .position = kept(&SpectralWindow::CentreFrequency),
                      .minimum = kept(&SpectralWindow::LowestFrequency),
                      .maximum = kept(&SpectralWindow::HighestFrequency)},
                     kAxisFirstLook);
  vertical_.Attach(ControlPanel(), kPanel.verticalTop,
                   {.zoom = kept(&SpectralWindow::ZoomLevel),
                    .position = kept(&SpectralWindow::CentreLevel),
                    .minimum = kept(&SpectralWindow::LowestLevel),
                    .maximum = kept(&SpectralWindow::HighestLevel)},
                   kAxisFirstLook);
}

void SpectralWindow::BuildSpectrogramGroup() {
  spectrogramTitle_ = MakeLabel("Spectrogram", kPanel.spectrogramTitle);
  PlaceField(floorField_, kPanel.floor.FieldAt(), true);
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

std::vector<AnalysisWindow::GroupFrame> SpectralWindow::GroupFrames() {
  return {{viewTitle_.get(), Pause(), &axesField_},
          {horizontal_.Title(), horizontal_.Menu().Button(), &horizontal_.Lowest()},
          {vertical_.Title(), vertical_.Menu().Button(), &vertical_.Lowest()},
          {spectrogramTitle_.get(), nullptr, &opacityField_}};
}

SpectralWindow::Fields SpectralWindow::PanelFields() {
  return {axesField_,           horizontal_.Zoom(),    horizontal_.Position(), horizontal_.Minimum(),
          horizontal_.Maximum(), vertical_.Zoom(),      vertical_.Position(),   vertical_.Maximum(),
          vertical_.Minimum(),   floorField_,           opacityField_};
}

ButtonView& SpectralWindow::ShowSpectrumBox() const { return *showSpectrum_.Box(); }
ButtonView& SpectralWindow::ShowSpectrogramBox() const { return *showSpectrogram_.Box(); }

// --- modes

void SpectralWindow::SetViewMode(std::int32_t mode) {
  view_.mode = mode;
  LayoutGraphs(GetSize());
  RebindToDevice();
  view_.ShowCurrentItem();
  ConfigureAxisFields();
  LayoutFrequencyLabels();
  LayoutLevelLabels();
}

void SpectralWindow::SetColorMode(std::int32_t mode) {
  color_.mode = mode;
  color_.ShowCurrentItem();
  OnBothGraphs([&](NVEQGraphView& graph) { graph.SetColorMap(mode == 0 ? NVEQGraphView::kGrey : NVEQGraphView::kColor); });
}

void SpectralWindow::SetFrequencyScale(std::int32_t mode) {
  scale_.mode = mode;
  scale_.ShowCurrentItem();
  OnBothGraphs([&](NVEQGraphView& graph) { graph.SetLinearFrequency(mode == 1); });
  LayoutFrequencyLabels();
  LayoutLevelLabels();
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

// --- the pause button

void SpectralWindow::SetPaused(bool paused) {
  OnBothGraphs([&](NVEQGraphView& graph) { graph.SetPaused(paused); });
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
  SetFieldRules(horizontal_.Zoom(), ZoomRules(graph1_->GetFrequencyZoom()));
  SetFieldRules(horizontal_.Position(), FrequencyRules(Centre(frequency), limits.frequencyOffset));
  SetFieldRules(horizontal_.Minimum(), FrequencyRules(frequency.min, limits.frequencyMinimum));
  SetFieldRules(horizontal_.Maximum(), FrequencyRules(frequency.max, limits.frequencyMaximum));
  for (NumericField* field : {&horizontal_.Position(), &horizontal_.Minimum(), &horizontal_.Maximum()}) {
    field->BorrowMouseTrackWarper(this);
  }
  SetFieldRules(vertical_.Zoom(), ZoomRules(kFullLevelSpan / (level.max - level.min)));
  SetFieldRules(vertical_.Position(), LevelRules(Centre(level) - kDisplayOffset, limits.levelOffset));
  SetFieldRules(vertical_.Maximum(), LevelRules(level.max - kDisplayOffset, limits.levelMaximum));
  SetFieldRules(vertical_.Minimum(), LevelRules(level.min - kDisplayOffset, limits.levelMinimum));
  floorField_.SetValue(graph1_->GetFloor());
  floorField_.SetDefaultValue(limits.floor.reset);
}

bool SpectralWindow::NumericFieldChanged(NumericField* field, float value, std::int32_t) {
  bool taken = true;
  if (field == &axesField_) {
    OnBothGraphs([&](NVEQGraphView& graph) {
      graph.SetAxesBrightness(value);
      graph.ApplyAxesBrightness();
    });
  } else if (field == &floorField_) {
    OnBothGraphs([&](NVEQGraphView& graph) { graph.SetFloor(value); });
  } else if (field == &opacityField_) {
    OnBothGraphs([&](NVEQGraphView& graph) { graph.SetSpectrogramAlpha(value); });
  } else {
    taken = false;
  }
  TakeStoredSettingsFromGraph();
  return taken;
}

bool SpectralWindow::ZoomFrequency(float value) {
  OnBothGraphs([&](NVEQGraphView& graph) { graph.SetFrequencyZoom(value); });
  ShowFrequencyLimits();
  return true;
}

bool SpectralWindow::CentreFrequency(float value) {
  OnBothGraphs([&](NVEQGraphView& graph) { graph.SetFrequencyCentre(value); });
  ShowFrequencyLimits();
  return true;
}

bool SpectralWindow::LowestFrequency(float value) {
  if (!(value < graph1_->Pane().xAxis.max - kAxisGap)) return false;
  OnBothGraphs([&](NVEQGraphView& graph) { graph.SetFrequencyMin(value); });
  ShowFrequencyRange();
  return true;
}

bool SpectralWindow::HighestFrequency(float value) {
  if (!(value > graph1_->Pane().xAxis.min + kAxisGap)) return false;
  OnBothGraphs([&](NVEQGraphView& graph) { graph.SetFrequencyMax(value); });
  ShowFrequencyRange();
  return true;
}

bool SpectralWindow::ZoomLevel(float value) {
  OnBothGraphs([&](NVEQGraphView& graph) { graph.SetLevelZoom(value); });
  ShowLevelLimits();
  return true;
}

bool SpectralWindow::CentreLevel(float value) {
  OnBothGraphs([&](NVEQGraphView& graph) { graph.SetLevelCentre(value + kDisplayOffset); });
  ShowLevelLimits();
  return true;
}

bool SpectralWindow::LowestLevel(float value) {
  if (!(value < graph1_->Pane().yAxis.max - kDisplayOffset - kAxisGap)) return false;
  OnBothGraphs([&](NVEQGraphView& graph) {
    graph.Pane().yAxis.SetMinimum(value + kDisplayOffset);
    graph.Pane().RebuildAllPlots();
  });
  ShowLevelRange();
  return true;
}

bool SpectralWindow::HighestLevel(float value) {
  if (!(value > graph1_->Pane().yAxis.min - kDisplayOffset + kAxisGap)) return false;
  OnBothGraphs([&](NVEQGraphView& graph) { graph.SetLevelMax(value + kDisplayOffset); });
  ShowLevelRange();
  return true;
}

void SpectralWindow::ShowFrequencyLimits() {
  horizontal_.Minimum().SetValue(graph1_->Pane().xAxis.min);
  horizontal_.Maximum().SetValue(graph1_->Pane().xAxis.max);
  LayoutFrequencyLabels();
}

void SpectralWindow::ShowLevelLimits() {
  vertical_.Minimum().SetValue(graph1_->Pane().yAxis.min - kDisplayOffset);
  vertical_.Maximum().SetValue(graph1_->Pane().yAxis.max - kDisplayOffset);
  LayoutLevelLabels();
}

void SpectralWindow::ShowFrequencyRange() {
  horizontal_.Zoom().SetValue(graph1_->GetFrequencyZoom());
  horizontal_.Position().SetValue(Centre(graph1_->Pane().xAxis));
  LayoutFrequencyLabels();
}

void SpectralWindow::ShowLevelRange() {
  const GraphAxis& level = graph1_->Pane().yAxis;
  vertical_.Zoom().SetValue(kFullLevelSpan / (level.max - level.min));
  vertical_.Position().SetValue(Centre(level) - kDisplayOffset);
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
  if (field == &horizontal_.Minimum()) which = FrequencyField::kMinimum;
  if (field == &horizontal_.Maximum()) which = FrequencyField::kMaximum;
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
  horizontal_.Zoom().SetValue(graph1_->GetFrequencyZoom());
  horizontal_.Position().SetValue(Centre(graph1_->Pane().xAxis));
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
