/*
 * Runs a window whose two graphs are kept in step: shared settings go to both through OnBothGraphs
 * and are read back from the first. The view mode decides the placement, the channel bits and
 * which stored level range applies, so changing it passes through placement, rebinding, axis
 * fields and labels in that order. A new device and a change of the chosen inputs both end in
 * RebindToDevice. Axis limits and floors are kept in stored_ between sessions of the preferences,
 * while brightness, opacity and the display flags are kept by the graphs themselves.
 */
#include "analyzer/windows/SpectralWindow.h"

#include <algorithm>
#include <cmath>

#include "analyzer/Source/Device.h"
#include "analyzer/Source/NVEQAnalysisController.h"
#include "analyzer/Source/PreferenceKeys.h"
#include "analyzer/framework/SubView.h"
#include "analyzer/windows/FlyingEQReadout.h"
#include "analyzer/windows/NVEQGraphView.h"
#include "analyzer/windows/ScopeStatusNotification.h"
#include "analyzer/windows/SpectralGraphPlacement.h"
#include "analyzer/windows/SpectralViewModes.h"
#include "analyzer/windows/WindowPreferences.h"

using namespace PreferenceKeyTable;

namespace {

// The values whose change means other inputs: the interface and the chosen left and right inputs.
constexpr std::int32_t kChannelGlobals[] = {2, 16, 17};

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
  // Each readout is built on its own graph, so both graphs must exist by now. BandSelected relies
  // on the same pairing.
  for (auto [readout, graph] : {std::pair{&readout1_, graph1_.get()}, std::pair{&readout2_, graph2_.get()}}) {
    *readout = std::make_unique<FlyingEQReadout>(GetDevice(), graph);
    (*readout)->AttachTo(*this, 0, 0);
    (*readout)->SetVisible(false);
  }
  SetMainView(graph1_.get());
  notice_ = std::make_unique<ScopeStatusNotification>(this, graph1_.get());
  SetStatusNotice(notice_.get());
  CentreStatusNotice();

  // The overrides below use the graphs, readouts and notice without null checks, so these are
  // built before the window opens.
  Open();
}

SpectralWindow::~SpectralWindow() {
  // Both calls belong in this destructor: once the base destructor runs, the graphs, readouts and
  // notice are gone and overrides of this class are no longer reached.
  CloseFrame();
  DetachFromDevice();
}

// --- settings

void SpectralWindow::ReadPreferences(WindowPreferences& preferences) {
  std::int32_t stored = 0;
  // A stored 1 means shown and other numbers mean hidden. When the read fails, the header's
  // defaults stay: spectrum on, spectrogram off.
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
  // The mode numbers are not range-checked here. PlaceSpectralGraphs, FirstGraphChannelBits and
  // SetColorMode each have a fallback for numbers outside their menu.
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
  // The first graph can speak for both because display flags, brightness, scale and opacity are
  // set on the two together. The level ranges come from stored_ instead, since a graph holds just
  // the range of the current mode and the other one must be saved too.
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

// --- modes

void SpectralWindow::SetViewMode(std::int32_t mode) {
  // Placement comes first because the label budgets are computed from the graphs' new sizes.
  view_.mode = mode;
  LayoutGraphs(GetSize());
  RebindToDevice();
  view_.ShowCurrentItem();
  // The mode is already new while the graphs still hold the old levels. Until this call loads the
  // new mode's range, TakeStoredSettingsFromGraph must not run, or it could save the old levels
  // under the new mode. RebindToDevice has laid out level labels from the old range, so they are
  // laid out again below.
  ConfigureAxisFields();
  LayoutFrequencyLabels();
  LayoutLevelLabels();
}

void SpectralWindow::SetColorMode(std::int32_t mode) {
  color_.mode = mode;
  color_.ShowCurrentItem();
  // Mode 0 gives the grey map and other numbers the colour map.
  OnBothGraphs([&](NVEQGraphView& graph) { graph.SetColorMap(mode == 0 ? NVEQGraphView::kGrey : NVEQGraphView::kColor); });
}

void SpectralWindow::SetFrequencyScale(std::int32_t mode) {
  scale_.mode = mode;
  scale_.ShowCurrentItem();
  // Mode 1 is linear and other numbers are not. The scale must reach the graphs before the labels
  // are laid out, because the frequency grid asks the first graph which scale it has.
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
  // The graphs leave the old binding before their channels change, and the readouts drop their
  // handles before the band handles are reset, so no readout goes on showing a band from before.
  // The notice and the channel name list stay attached, unlike in DetachFromDevice.
  OnBothGraphs([](NVEQGraphView& graph) { graph.DetachFromDevice(); });
  ReleaseReadouts();
  graph1_->SetChannel(FirstGraphChannelBits(view_.mode));
  graph2_->SetChannel(kSecondGraphChannelBits);
  OnBothGraphs([](NVEQGraphView& graph) { graph.ResetBandHandles(); });
  LayoutLevelLabels();
}

void SpectralWindow::DetachFromDevice() {
  // Undoes DeviceAttached: the notice and the channel names are let go as well as the graphs.
  notice_->ReleaseDevice();
  channelNames_.Detach(this);
  OnBothGraphs([](NVEQGraphView& graph) { graph.DetachFromDevice(); });
  ReleaseReadouts();
}

void SpectralWindow::ReleaseReadouts() {
  for (FlyingEQReadout* readout : {readout1_.get(), readout2_.get()}) {
    readout->Release();
    // A null handle clears the band that BandSelected last gave the readout.
    readout->ShowBand(nullptr, 0);
  }
}

void SpectralWindow::SampleRateChanged() {
  // The axis fields are configured after the graphs know the new rate, since their frequency
  // limits depend on it. The labels follow because they are drawn from the resulting axes.
  OnBothGraphs([](NVEQGraphView& graph) { graph.SampleRateChanged(); });
  ConfigureAxisFields();
  LayoutFrequencyLabels();
  LayoutLevelLabels();
}

void SpectralWindow::OtherValueChanged(Value* value, float) {
  if (!value) return;
  bool choosesInputs = channelNames_.Contains(value);
  if (Device* device = GetDevice()) {
    // The value is known not to be null here, so a global that the device returns as null cannot
    // match it. Without a device the channel names alone decide.
    for (std::int32_t global : kChannelGlobals) choosesInputs |= device->GetGlobalValue(global) == value;
  }
  if (choosesInputs) RebindToDevice();
}

void SpectralWindow::AttachViews(NVEQAnalysisControllerClient& controller, bool attach) {
  // Passing null on detaching keeps the controller client from being left with pointers to graphs
  // that this window owns and will destroy.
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
  // Testing the argument first keeps a null graph from matching a graph pointer that is still null
  // during construction. A graph that is neither of the two is ignored.
  if (graph && graph == graph1_.get()) readout = readout1_.get();
  if (graph && graph == graph2_.get()) readout = readout2_.get();
  if (readout) readout->ShowBand(handle, band);
}

// --- the pause button

void SpectralWindow::SetPaused(bool paused) {
  OnBothGraphs([&](NVEQGraphView& graph) { graph.SetPaused(paused); });
}

// --- axes and fields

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
  // This runs even when the field was not one of the three above. It reads the first graph back,
  // so what is stored is the floor the graph holds and not the raw field value. Brightness and
  // opacity are not part of stored_; WritePreferences asks the graph for them.
  TakeStoredSettingsFromGraph();
  return taken;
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
  // A hidden second graph keeps its last frame, which may be out of date. The label layout and the
  // gap drawing therefore use that frame in split modes alone.
  if (placement->secondShown) place(*graph2_, placement->second);
  graph2_->SetVisible(placement->secondShown);
}

void SpectralWindow::LayoutViews(const Size& size) { LayoutGraphs(size); }

// --- drawing

void SpectralWindow::Draw(Grandel::DrawingContext& context) {
  DrawBackdrop(context);
  const Rect first = graph1_->GetFrame();
  const Rect second = graph2_->GetFrame();
  if (view_.mode == kSpectralSideBySide) {
    // The strip is measured between the graphs' actual frames, so it follows the placement: a
    // first graph ending at 325 and a second starting at 335 give a strip 10 wide.
    context.FillRect({RightEdge(first), first.y, second.x - RightEdge(first), first.height}, kInnerColor);
  } else if (view_.mode == kSpectralStacked) {
    context.FillRect({first.x, BottomEdge(first), first.width, second.y - BottomEdge(first)}, kInnerColor);
  }
  // The grow box is drawn last so that the backdrop does not cover it.
  DrawGrowBox(context);
}
