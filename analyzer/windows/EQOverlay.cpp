/*
 * Builds the equaliser's curves and handles into the pane once and afterwards changes their data,
 * binding and visibility. Refill lays one frequency grid under all curves, and UpdateCurves has
 * the kernel compute levels on it from the band data, so a refill or a new sample rate needs an
 * UpdateCurves after it. Select turns a grabbed handle into the selected band and ties the shared
 * pair of bandwidth bars to that band's values. Hide ends all this through the shown_ flag, which
 * nothing here sets again.
 */
#include "analyzer/windows/EQOverlay.h"

#include "analyzer/Source/ValueKinds.h"
#include "analyzer/graph/BandwidthControlPoint.h"
#include "analyzer/graph/CurvePlotStyles.h"
#include "analyzer/graph/FreqGainControlPoint.h"
#include "analyzer/graph/GraphData.h"
#include "analyzer/graph/GraphPane.h"

namespace {

constexpr std::array<Color, NVEQKernel::kBandCount> kBandCurveColors = {{
    {0.8f, 0.8f, 0.8f, 0.4f},
    {1.0f, 0.6f, 0.0f, 0.6f},
    {0.0f, 0.1f, 1.0f, 0.55f},
    {0.8f, 0.0f, 0.0f, 0.6f},
    {0.95f, 1.0f, 0.0f, 0.6f},
    {0.4f, 1.0f, 0.0f, 0.6f},
    {0.8f, 0.8f, 0.8f, 0.4f},
}};
constexpr std::array<Color, NVEQKernel::kBandCount> kBandwidthColors = {{
    {0.8f, 0.8f, 0.8f, 1.0f},
    {1.0f, 0.6f, 0.0f, 1.0f},
    {0.1f, 0.2f, 1.0f, 1.0f},
    {0.8f, 0.0f, 0.0f, 1.0f},
    {1.0f, 1.0f, 0.0f, 1.0f},
    {0.4f, 1.0f, 0.0f, 1.0f},
    {0.8f, 0.8f, 0.8f, 1.0f},
}};
// Later bands are drawn over earlier ones in this order.
constexpr std::array<std::int32_t, NVEQKernel::kBandCount> kDrawingOrder = {0, 6, 5, 1, 4, 3, 2};
// Nothing switches the equaliser off, so its curve stays white.
constexpr Color kCurveColor{1, 1, 1, 1};
constexpr float kLowestBandFrequency = 20.0f;
constexpr float kHighestBandFrequency = 20000.0f;
constexpr float kGainLimit = 20.0f;
// Both pass bands, the first and the last, have no gain.
bool IsPassBand(std::int32_t band) { return band == 0 || band == NVEQKernel::kBandCount - 1; }
// The width parameter's range above the bars' span offset.
constexpr float kWidthRangeLow = 0.009999990463256836f;
constexpr float kWidthRangeHigh = 3.0f;

}  // namespace

EQOverlay::EQOverlay(GraphPane& pane, Device* device, float sampleRate)
    : pane_(pane), kernel_(std::make_unique<NVEQKernel>(sampleRate)), bandData_(device, sampleRate) {
  // The curves are created in band order and added to the pane in drawing order, so bandCurves_
  // stays indexed by band whatever lies on top.
  for (std::int32_t band = 0; band < NVEQKernel::kBandCount; ++band) bandCurves_[band] = new GraphData;
  for (std::int32_t band : kDrawingOrder) {
    pane_.AddPlot(bandCurves_[band], new FilledToYPlotStyle(kBandCurveColors[band], 0.0f));
  }
  // Added after the band curves so that the whole response is drawn over them; among the bands,
  // band 2 comes last.
  curve_ = new GraphData;
  pane_.AddPlot(curve_, new LinePlotStyle(kCurveColor, 1.0f, false));

  // The controller has to exist before its two bars, which take a pointer to it; it then gets
  // pointers back to them, through which this class colours, shows and hides the bars.
  bandwidth_ = std::make_unique<BandwidthControlPointController>(nullptr, nullptr);
  auto* lower = new BandwidthControlPoint(&pane_, true, bandwidth_.get());
  auto* upper = new BandwidthControlPoint(&pane_, false, bandwidth_.get());
  bandwidth_->lowerHandle = lower;
  bandwidth_->upperHandle = upper;
  pane_.AppendControlPoint(lower);
  pane_.AppendControlPoint(upper);

  for (std::int32_t band = 0; band < NVEQKernel::kBandCount; ++band) {
    auto* handle = new FreqGainControlPoint(&pane_, band);
    pane_.AppendControlPoint(handle);
    handles_[band] = handle;
    // The map lets BandOf recognise a band handle from a plain control point pointer. The
    // bandwidth bars are not entered, so they come out as -1.
    handleBands_[handle] = band;
    handle->xMin = kLowestBandFrequency;
    handle->xMax = kHighestBandFrequency;
    // A pass band gets an empty gain range, 0 to 0, which leaves its handle frequency alone to
    // set; the other bands span -20 to 20.
    handle->yMin = IsPassBand(band) ? 0.0f : -kGainLimit;
    handle->yMax = IsPassBand(band) ? 0.0f : kGainLimit;
    // Hands the handle its own coordinates again now that its four limits are set, so this must
    // stay after them.
    handle->SetPosition(handle->x, handle->y);
  }
}

// Defined here because the header merely declares BandwidthControlPointController, and its
// unique_ptr needs the complete type to delete it.
EQOverlay::~EQOverlay() = default;

// Kernel and band data must change together, as the kernel's rate and the scale of the frequencies
// it is given belong to the same sample rate.
void EQOverlay::SetSampleRate(float sampleRate) {
  kernel_ = std::make_unique<NVEQKernel>(sampleRate);
  bandData_.SetSampleRate(sampleRate);
}

// This overwrites the levels too: each curve is flat at 0 until UpdateCurves computes it.
void EQOverlay::Refill(std::uint32_t count, float from, float to) {
  const ConstantGraphDataFunc level0(0.0f);
  curve_->FillLogarithmic(from, to, count, level0);
  for (GraphData* curve : bandCurves_) curve->FillLogarithmic(from, to, count, level0);
}

void EQOverlay::UpdateCurves() {
  for (std::int32_t band = 0; band < NVEQKernel::kBandCount; ++band) {
    GraphData* curve = bandCurves_[band];
    const bool drawn = shown_ && bandData_.IsEnabled(band);
    if (drawn) {
      // The mask picks one band by its bit: band 3 is 0x08, and the seven bits together make
      // kAllBands, 0x7F.
      kernel_->ComputeMagnitudeResponse(bandData_, curve->x.get(), curve->y.get(), curve->count, 1u << band);
      pane_.SetPlotVisible(curve, true);
      pane_.DataChanged(curve);
    } else {
      pane_.SetPlotVisible(curve, false);
    }
  }
  if (shown_) {
    kernel_->ComputeMagnitudeResponse(bandData_, curve_->x.get(), curve_->y.get(), curve_->count, kAllBands);
    pane_.SetPlotVisible(curve_, true);
    pane_.DataChanged(curve_);
  } else {
    pane_.SetPlotVisible(curve_, false);
  }
  if (pane_.IsVisible()) pane_.Invalidate();
}

void EQOverlay::Unbind() {
  bandwidth_->Unbind();
  HideBandwidthBars();
}

void EQOverlay::HideBandwidthBars() {
  bandwidth_->lowerHandle->SetVisible(false);
  bandwidth_->upperHandle->SetVisible(false);
}

// A second call does nothing. shown_ is cleared before UpdateCurves, since that flag is what makes
// it hide the curves instead of computing them.
void EQOverlay::Hide() {
  if (!shown_) return;
  shown_ = false;
  selected_ = nullptr;
  Unbind();
  UpdateCurves();
  for (FreqGainControlPoint* handle : handles_) {
    handle->SetSelected(false);
    handle->SetVisible(false);
  }
  pane_.Invalidate();
}

std::int32_t EQOverlay::BandOf(const GraphControlPoint* handle) const {
  const auto found = handleBands_.find(handle);
  return found != handleBands_.end() ? found->second : -1;
}

// Band 0 is also the answer when nothing is selected; Selected() tells the two cases apart.
std::int32_t EQOverlay::SelectedBand() const { return selected_ != nullptr ? selected_->band : 0; }

// A control point that is not a band handle returns null before anything changes, so grabbing a
// bandwidth bar keeps the current selection and its binding.
FreqGainControlPoint* EQOverlay::Select(GraphControlPoint* grabbed, int selectedCount) {
  const std::int32_t band = BandOf(grabbed);
  if (band < 0) return nullptr;
  selected_ = handles_[band];
  // The band still becomes the selected one here, but without bars: a pass band has none, and with
  // several handles selected the bars could not stand for a single band.
  if (IsPassBand(band) || selectedCount != 1) {
    Unbind();
    return selected_;
  }
  bandwidth_->lowerHandle->color = kBandwidthColors[band];
  bandwidth_->upperHandle->color = kBandwidthColors[band];
  bandwidth_->band = band;
  // A missing value, or one of another kind, arrives at Bind as null through the cast.
  bandwidth_->Bind(dynamic_cast<ValuePreemptiveWithControlPoints*>(bandData_.BandValue(band, DataForUI::kFrequency)),
                   dynamic_cast<ValuePreemptiveWithControlPoints*>(bandData_.BandValue(band, DataForUI::kWidth)));
  // The bars get their limits and then their positions from the bound width before they are shown,
  // so they do not appear with the previous band's placement.
  bandwidth_->SetHandleBounds(bandwidth_->spanOffset + kWidthRangeLow, bandwidth_->spanOffset + kWidthRangeHigh);
  bandwidth_->RefreshFromWidth();
  bandwidth_->lowerHandle->SetVisible(true);
  bandwidth_->upperHandle->SetVisible(true);
  return selected_;
}

void EQOverlay::SetHandlesLarge(bool large) {
  for (FreqGainControlPoint* handle : handles_) handle->large = large;
}
