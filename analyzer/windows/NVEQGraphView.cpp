/*
 * Turns the engine's spectrum into two layers: curves in a pane, and a scrolling spectrogram that
 * Draw paints behind it. The constructor makes the pane first, because the overlay and the curves
 * are added to it. AddSpectrogramRow then feeds the raster, while UpdateSpectrumDisplay reduces
 * bins to display points through displayPointMap_ once Start has run. Changes of scale, size or
 * colour set needsRedraw_, and the next Draw that shows the spectrogram repaints the stored lines.
 * displayFlags_ and channelBits_ decide which layers and channels take part.
 */
#include "analyzer/windows/NVEQGraphView.h"

#include <algorithm>
#include <cmath>

#include "analyzer/Source/Device.h"
#include "analyzer/Source/FFTProcessor.h"
#include "analyzer/Source/NVEQAnalysisController.h"
#include "analyzer/dsp/KernelDispatch.h"
#include "analyzer/graph/Bmp.h"
#include "analyzer/graph/ColorMap.h"
#include "analyzer/graph/CurvePlotStyles.h"
#include "analyzer/graph/FreqGainControlPoint.h"
#include "analyzer/graph/GraphBackgrounds.h"
#include "analyzer/graph/GraphPane.h"
#include "analyzer/graph/TickStyles.h"
#include "analyzer/windows/AxisTexts.h"
#include "analyzer/windows/EQOverlay.h"
#include "analyzer/windows/EQPageConsoleClient.h"
#include "analyzer/windows/ToolColors.h"

namespace {

// An index among the device's global values; the equal number below is a feature, and the two are
// unrelated.
constexpr std::int32_t kSampleRateValue = 5;
constexpr std::int32_t kDisplayBinsFeature = 5;
// Gives both the number of display points and the map from bins to points, so the two calls must
// use the same value or the map would not fit the curves' arrays.
constexpr std::int32_t kOctaveLevels = 4;
// A display level: less the offset of 24 it is -174 dB, and the top of 24 is 0 dB.
constexpr float kLowestLevel = -150.0f;
// The top of the level axis, picked from 3, 6, 12, 24 by the initial range.
constexpr float kHighestLevel = 24.0f;
// A pane 600 pixels wide gets 2400 points for each refill of the EQ curves.
constexpr std::uint32_t kEQPointsPerPixel = 4;

constexpr Color kBlack{0, 0, 0, 1};
constexpr Color kCurveWhite{1, 1, 1, 1};
constexpr Color kFirstGridColor{1, 1, 1, 0.2f};
constexpr float kCurveWidth = 1.0f;
constexpr float kReferenceLineWidth = 0.5f;

}  // namespace

// The map has one entry for each FFT bin, since ReduceRightSpectrum indexes it by bin.
// BuildDisplayBins has to follow BuildGraph: it adds its plots to pane_.
NVEQGraphView::NVEQGraphView(Device* device, EQPageConsoleClient* client, NVEQAnalysisControllerClient* controller)
    : device_(device),
      client_(client),
      controller_(controller),
      colorMap_(std::make_unique<JetColorMap4>()),
      channelBits_(FFTProcessor::kMaximum),
      displayPointMap_(FFTProcessor::kBins, 0),
      spectrogram_(std::make_unique<SpectrogramRaster>()) {
  if (controller_ != nullptr) engine_ = controller_->GetFFTProcessor();
  spectrogram_->Fill(ClearedLevel());
  BuildGraph();
  BuildDisplayBins();
}

// Runs while the pane and the overlay still exist, as unbinding redraws the EQ curves. The overlay
// refers to the pane and is declared after it, so it is also destroyed before it.
NVEQGraphView::~NVEQGraphView() { DetachFromDevice(); }

float NVEQGraphView::GetSampleRate() const {
  Value* rate = device_ != nullptr ? device_->GetGlobalValue(kSampleRateValue) : nullptr;
  // 0 until the capture reports a rate.
  return static_cast<float>(SampleRateOrDefault(rate != nullptr ? rate->GetDisplay() : 0.0));
}

// The axis limits come before the plots because the reference line takes its two end points from
// them. Plots, styles and backgrounds are handed to the pane as raw pointers, and this class
// deletes none of them.
void NVEQGraphView::BuildGraph() {
  pane_ = std::make_unique<GraphPane>(this);
  pane_->AttachTo(*this, 0, 0);
  pane_->SetVisible(true);
  LayPaneOverBackdrop();

  const float fs = GetSampleRate();
  pane_->xAxis.SetMinimum(kGraphLowestFrequency);
  pane_->xAxis.SetMaximum(fs / 2);
  // True is the logarithmic scale: SetLinearFrequency passes the opposite of its argument here.
  pane_->SetXAxisScale(true);
  pane_->yAxis.SetMinimum(kLowestLevel);
  pane_->yAxis.SetMaximum(kHighestLevel);
  pane_->SetYAxisScale(false);

  BuildFrequencyGrid();
  // From 24 down in steps of 6 the last line falls exactly on -150, which makes 30 lines.
  for (float level = kHighestLevel; level >= kLowestLevel; level -= kLevelGridStep) pane_->yTicks.push_back(level);
  pane_->SetXTickStyle(new FullLineTickStyle(kFirstGridColor, 1.0f));
  pane_->SetYTickStyle(new FullLineTickStyle(kFirstGridColor, 1.0f));

  auto* reference = new GraphData;
  reference->FillLinear(pane_->xAxis.min, pane_->xAxis.max, 2, ConstantGraphDataFunc(0.0f));
  pane_->AddPlot(reference, new LinePlotStyle(kCurveWhite, kReferenceLineWidth, true));

  overlay_ = std::make_unique<EQOverlay>(*pane_, device_, fs);
  RefillEQCurves(kGraphLowestFrequency, fs / 2);
  UpdateEQCurves();
}

void NVEQGraphView::LayPaneOverBackdrop() {
  // Without a spectrogram the backdrop is plain black: drawn into the pane,
  // the pane covers it, and a moving curve goes to the screen from the pane
  // alone instead of composing the backdrop and blending the pane over it.
  if ((displayFlags_ & kSpectrogram) != 0) {
    pane_->SetBackground(new TransparentGraphBkgd);
  } else {
    pane_->SetBackground(new SolidGraphBkgd(kBlack));
  }
}

void NVEQGraphView::BuildDisplayBins() {
  displayPointCount_ = CountLogDisplayBins(kOctaveLevels);
  const auto count = static_cast<std::uint32_t>(displayPointCount_);
  curve1_ = new GraphData;
  curve2_ = new GraphData;
  for (GraphData* curve : {curve1_, curve2_}) {
    curve->Resize(count, 2);
    // UpdateDisplayBins may return before it fills in the frequencies, so they must not stay
    // unset.
    std::fill_n(curve->x.get(), count, 0.0f);
  }
  pane_->AddPlot(curve1_, new LinePlotStyleNoPrecompute(kSharedLeftColor, kCurveWidth, false));
  pane_->AddPlot(curve2_, new LinePlotStyleNoPrecompute(kSharedRightColor, kCurveWidth, false));
  UpdateDisplayBins();
}

// Without the feature there is no map to build, so both layers are only emptied. Otherwise the old
// levels are cleared too, because they belong to the points of the previous map.
void NVEQGraphView::UpdateDisplayBins() {
  if (device_ == nullptr || !device_->SupportsFeature(kDisplayBinsFeature)) {
    ClearCurves();
    ClearSpectrogram();
    Invalidate();
    return;
  }
  BuildLogDisplayBinMap(kOctaveLevels, GetSampleRate(), curve1_->x.get(), displayPointMap_.data());
  std::copy_n(curve1_->x.get(), curve1_->count, curve2_->x.get());
  ClearCurves();
  needsRedraw_ = true;
  Invalidate();
}

void NVEQGraphView::ClearCurves() {
  for (GraphData* curve : {curve1_, curve2_}) std::fill_n(curve->y.get(), curve->count, FFTProcessor::kFloorDb);
  ReplotCurves();
}

// Curve 2 is replotted in Shared alone, so a change to its data made in another channel does not
// reach the pane from here.
void NVEQGraphView::ReplotCurves() {
  pane_->DataChanged(curve1_);
  if (Shared()) pane_->DataChanged(curve2_);
  if (PaneShown()) pane_->Invalidate();
}

// Clears the stored levels as well as the pixels, so that a later repaint from the levels does not
// bring the old lines back.
void NVEQGraphView::ClearSpectrogram() {
  spectrogram_->Fill(ClearedLevel());
  spectrogram_->Bitmap().Fill(kBlack);
}

bool NVEQGraphView::Shared() const { return channelBits_ == FFTProcessor::kLeftAndRight; }

float NVEQGraphView::ClearedLevel() const {
  return channelBits_ == FFTProcessor::kDifference ? 0.0f : FFTProcessor::kFloorDb;
}

// Made afresh for each use, because it holds a bare pointer to the colour map, which SetColorMap
// may replace.
SpectrogramPalette NVEQGraphView::Palette() const {
  return {floor_, colorMap_.get(), channelBits_ == FFTProcessor::kDifference};
}

bool NVEQGraphView::PaneShown() const { return pane_->IsVisible(); }

void NVEQGraphView::InvalidatePane() { pane_->Invalidate(); }

// The pane gets its new size before the curves are refilled, as their number of points comes from
// its width. The spectrogram's column map depends on that width too, hence needsRedraw_.
void NVEQGraphView::SetSize(float width, float height) {
  Grandel::View::SetSize(width, height);
  pane_->PrepareBitmap({0, 0, width, height});
  pane_->SetSize(width, height);
  pane_->RebuildAllPlots();
  RefillEQCurves(kGraphLowestFrequency, GetSampleRate() / 2);
  UpdateEQCurves();
  spectrogram_->Resize(WholePixels(width), WholePixels(height), Palette().Opaque());
  needsRedraw_ = true;
  Invalidate();
}

void NVEQGraphView::RefillEQCurves(float from, float to) {
  overlay_->Refill(WholePixels(pane_->GetSize().width) * kEQPointsPerPixel, from, to);
}

void NVEQGraphView::UpdateEQCurves() { overlay_->UpdateCurves(); }

void NVEQGraphView::AddSpectrogramRow(FFTProcessor* processor) {
  if ((displayFlags_ & kSpectrogram) != 0 && !paused_) {
    processor->CopySpectrum(spectrogram_->NextRow(), channelBits_);
    spectrogramRepaintRequested_ = true;
  }
  // Outside the block above on purpose: a new floor or alpha leaves a request here, and it must be
  // shown even while the view is paused and takes no new row.
  if (spectrogramRepaintRequested_) {
    Invalidate();
    spectrogramRepaintRequested_ = false;
  }
}

// Curve 1 carries the left channel in Shared and the chosen channel otherwise; curve 2 is filled
// in Shared alone.
void NVEQGraphView::UpdateSpectrumDisplay() {
  if (!started_) return;
  if ((displayFlags_ & kSpectrumCurve) != 0 && engine_ != nullptr) {
    const std::int32_t channel = Shared() ? FFTProcessor::kLeft : channelBits_;
    float peak1 = FFTProcessor::kFloorDb;
    float peak2 = FFTProcessor::kFloorDb;
    engine_->ReduceToDisplayPoints(curve1_->y.get(), displayPointCount_, channel, &peak1, displayPointMap_.data(),
                                   kDisplayOffset);
    if (Shared()) peak2 = ReduceRightSpectrum();
    // With the axis bottom at -150 the threshold is -174. While both peaks stay under it nothing
    // is replotted after the one last time, which curveVisible_ keeps track of.
    const float threshold = pane_->yAxis.min - kDisplayOffset;
    if (peak1 >= threshold || peak2 >= threshold) {
      curveVisible_ = true;
      ReplotCurves();
    } else if (curveVisible_) {
      // Once more, so that the curve goes.
      ReplotCurves();
      curveVisible_ = false;
    }
  }
  if ((displayFlags_ & kSpectrogram) != 0) Invalidate();
}

// Several bins can share a point, and the loudest wins: bins of -60 and -52 on one point leave
// -52, shown at -28 after the offset. Bins mapped outside the points are skipped, and a point
// without a bin keeps the floor plus the offset.
float NVEQGraphView::ReduceRightSpectrum() {
  float* points = curve2_->y.get();
  std::fill_n(points, displayPointCount_, FFTProcessor::kFloorDb);
  const float* right = engine_->SpectrumData(FFTProcessor::kSpectrumRightPeak);
  for (std::int32_t bin = 0; bin < FFTProcessor::kBins; ++bin) {
    const std::int32_t point = displayPointMap_[bin];
    if (point >= 0 && point < displayPointCount_) points[point] = std::max(points[point], right[bin]);
  }
  SignalKernels::VecAddConstInPlace(kDisplayOffset, points, displayPointCount_);
  float peak = FFTProcessor::kFloorDb;
  SignalKernels::VecMax(points, displayPointCount_, &peak);
  return peak;
}

// Only the first call empties the layers; a later one just sets the controller running again and
// keeps the picture.
void NVEQGraphView::Start() {
  if (!started_) {
    started_ = true;
    if ((displayFlags_ & kSpectrumCurve) != 0) ClearCurves();
    if ((displayFlags_ & kSpectrogram) != 0) ClearSpectrogram();
  }
  if (controller_ != nullptr) controller_->SetRunning(true);
}

// `kind` is a single flag: with both layers on the flags are 3, and taking the curve away leaves
// 2. While paused the old data is kept, so a frozen picture survives being hidden and shown.
void NVEQGraphView::SetDisplay(std::int32_t kind, bool on) {
  displayFlags_ = on ? displayFlags_ | kind : displayFlags_ & ~kind;
  if (kind == kSpectrumCurve) {
    if (!paused_) ClearCurves();
    pane_->SetPlotVisible(curve1_, on);
    if (Shared()) pane_->SetPlotVisible(curve2_, on);
    ReplotCurves();
  } else if (kind == kSpectrogram) {
    if (!paused_) ClearSpectrogram();
    // Reads displayFlags_, so it has to come after the flags have changed.
    LayPaneOverBackdrop();
    Invalidate();
    pane_->Invalidate();
  }
  TellSelectedBand();
}

void NVEQGraphView::SetChannel(std::int32_t channelBits) {
  if (channelBits != channelBits_) {
    // Cleared while the old channel still holds: on leaving Shared, ReplotCurves would otherwise
    // skip curve 2 and the pane would keep its last right spectrum.
    ClearCurves();
    channelBits_ = channelBits;
    // ClearedLevel depends on the new channel: 0 for the difference, the floor for the others.
    spectrogram_->Fill(ClearedLevel());
  }
  RestyleCurve1();
}

void NVEQGraphView::RestyleCurve1() {
  Color color = colorMode_ == kGrey ? kSharedRightColor : kCurveWhite;
  // Shared overrides the colour mode, because grey would give curve 1 the same colour as curve 2.
  if (Shared()) color = kSharedLeftColor;
  pane_->SetPlotStyle(curve1_, new LinePlotStyleNoPrecompute(color, kCurveWidth, false), true);
}

// A mode other than the two known ones is remembered but keeps the current map, so colorMap_ is
// not left null.
void NVEQGraphView::SetColorMap(std::int32_t colorMode) {
  colorMode_ = colorMode;
  if (colorMode == kColor) colorMap_ = std::make_unique<JetColorMap4>();
  if (colorMode == kGrey) colorMap_ = std::make_unique<SimpleColorMap>(kCurveWhite);
  RestyleCurve1();
  needsRedraw_ = true;
  Invalidate();
}

void NVEQGraphView::SetFloor(float floor) {
  // The scale divides by the floor: 0 and values that are not a number
  // would colour every line from garbage.
  if (!std::isfinite(floor)) return;
  // Out-of-range floors move to the nearest end: 0 becomes -1, and -200 becomes -144.
  floor_ = std::clamp(floor, kLowestFloor, kHighestFloor);
  needsRedraw_ = true;
  Invalidate();
  spectrogramRepaintRequested_ = true;
}

void NVEQGraphView::SetSpectrogramAlpha(float alpha) {
  spectrogramAlpha_ = alpha;
  spectrogramRepaintRequested_ = true;
}

// Rebuilds what is derived from the rate and leaves the axis limits alone; the client hears of the
// change last. The number of display points does not depend on the rate, so the curves' arrays
// still fit the new map.
void NVEQGraphView::SampleRateChanged() {
  const float fs = GetSampleRate();
  overlay_->SetSampleRate(fs);
  BuildFrequencyGrid();
  RefillEQCurves(pane_->xAxis.min, pane_->xAxis.max);
  UpdateEQCurves();
  if (device_ != nullptr && device_->SupportsFeature(kDisplayBinsFeature)) {
    BuildLogDisplayBinMap(kOctaveLevels, fs, curve1_->x.get(), displayPointMap_.data());
    std::copy_n(curve1_->x.get(), curve1_->count, curve2_->x.get());
  }
  needsRedraw_ = true;
  Invalidate();
  FrequencyAxisChanged();
}

void NVEQGraphView::ResetBandHandles() {
  if (!overlay_->Shown()) return;
  // Hidden first, since ApplyLevelGrid asks the overlay whether to add the gain lines.
  overlay_->Hide();
  ApplyLevelGrid();
}

void NVEQGraphView::DetachFromDevice() {
  overlay_->Unbind();
  UpdateEQCurves();
}

void NVEQGraphView::TellSelectedBand() {
  if (client_ != nullptr) client_->BandSelected(overlay_->Selected(), overlay_->SelectedBand(), this);
}

bool NVEQGraphView::SupportsFeature(int feature) {
  return feature == Grandel::kFeatureMouseDown || feature == Grandel::kFeatureMouseMoved;
}

void NVEQGraphView::Draw(Grandel::DrawingContext& context) {
  if (!started_ || (displayFlags_ & kSpectrogram) == 0) {
    context.FillRect(GetBounds(), kBlack);
    return;
  }
  const SpectrogramPalette palette = Palette();
  // A change of palette can change whether the bitmap must be opaque. It is then remade at the
  // same size, and its lines have to be painted again.
  if (spectrogram_->Bitmap().IsOpaque() != palette.Opaque()) {
    spectrogram_->Resize(spectrogram_->Bitmap().Width(), spectrogram_->Bitmap().Height(), palette.Opaque());
    needsRedraw_ = true;
  }
  if (needsRedraw_) {
    // The column map must be current before Repaint, which lays the stored levels out along the
    // frequency axis.
    spectrogram_->BuildColumnMap(pane_->xAxis, pane_->GetSize().width, GetSampleRate());
    spectrogram_->Repaint(palette);
    needsRedraw_ = false;
  }
  spectrogram_->PaintNewRows(palette);
  // An opaque spectrogram at full alpha over the whole view leaves none of the
  // black showing: filling it would be one more pass over every pixel.
  const Rect bounds = GetBounds();
  const Bmp& bitmap = spectrogram_->Bitmap();
  // Every edge is compared because the view can be larger than the bitmap: 600 pixels under a view
  // 600.5 wide leave a strip that needs the black.
  const bool hidesBlack = bitmap.IsOpaque() && spectrogramAlpha_ >= 1.0f && bounds.x >= 0 && bounds.y >= 0 &&
                          bounds.x + bounds.width <= static_cast<float>(bitmap.Width()) &&
                          bounds.y + bounds.height <= static_cast<float>(bitmap.Height());
  if (!hidesBlack) context.FillRect(bounds, kBlack);
  context.SaveState();
  context.SetAlpha(spectrogramAlpha_);
  spectrogram_->Draw(context);
  context.RestoreState();
}

void NVEQGraphView::MouseMoved(bool exited, const Point&, int) {
  const bool hovering = !exited && IsVisible();
  // Mouse moves inside the view end here, so handles are resized and the client is told only on
  // entering or leaving.
  if (hovering == hovering_) return;
  hovering_ = hovering;
  overlay_->SetHandlesLarge((displayFlags_ & kSpectrogram) != 0 && hovering_);
  TellSelectedBand();
}

void NVEQGraphView::ControlPointSelected(int selectedCount, GraphControlPoint* grabbed) {
  FreqGainControlPoint* handle = overlay_->Select(grabbed, selectedCount);
  // The overlay may return no handle for this selection; the client is then not told, but the pane
  // is still redrawn.
  if (handle != nullptr && client_ != nullptr) client_->BandSelected(handle, handle->band, this);
  pane_->Invalidate();
}

void NVEQGraphView::ValueChanged(Value*, float) { UpdateEQCurves(); }
