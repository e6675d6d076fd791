/*
 * Turns the two inputs' transfer function into a plot of phase against frequency and a correlation
 * reading. A computed block writes phases to x and levels to z of one GraphData, while y holds the
 * bins' frequency places, which must be recomputed when size, limits, scale or form change.
 * Setters adjust axes or styles at once and raise dataChanged or axesChanged; Replot acts on both
 * flags and clears them. The pane owns the plots and styles, and the view keeps raw pointers to
 * those it needs later.
 */
#include "analyzer/windows/PhaseView.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <numbers>

#include "analyzer/Source/Device.h"
#include "analyzer/Source/DeviceGhost.h"
#include "analyzer/Source/FFTProcessor.h"
#include "analyzer/framework/DrawingContext.h"
#include "analyzer/graph/ColorMap.h"
#include "analyzer/graph/CurvePlotStyles.h"
#include "analyzer/graph/GraphBackgrounds.h"
#include "analyzer/graph/PhasePlotStyles.h"
#include "analyzer/graph/TickStyles.h"
#include "analyzer/windows/AnalysisWindow.h"
#include "analyzer/windows/CorrelationLevelMeter.h"

namespace {

constexpr float kPi = std::numbers::pi_v<float>;
constexpr float kPhaseLowestFrequency = 10.0f;
constexpr Color kPhaseWhite{1, 1, 1, 1};

// A straight segment from (x0, y0) to (x1, y1).
void FillSegment(GraphData& data, float x0, float y0, float x1, float y1) {
  auto xs = std::make_unique<float[]>(2 + GraphData::kSpareFloats);
  auto ys = std::make_unique<float[]>(2 + GraphData::kSpareFloats);
  xs[0] = x0;
  xs[1] = x1;
  ys[0] = y0;
  ys[1] = y1;
  data.Adopt(2, xs.release(), ys.release());
}

// The centre is worked out before either limit moves, as both go into it: 0 to 100 with a half
// span of 25 becomes 25 to 75.
void KeepCentre(GraphAxis& axis, float halfSpan) {
  const float centre = (axis.max - axis.min) * 0.5f + axis.min;
  axis.SetMinimum(centre - halfSpan);
  axis.SetMaximum(centre + halfSpan);
}

void KeepSpan(GraphAxis& axis, float centre) {
  const float halfSpan = (axis.max - axis.min) * 0.5f;
  axis.SetMinimum(centre - halfSpan);
  axis.SetMaximum(centre + halfSpan);
}

// Equal as drawn: the same bits, so that a value that is not a number equals
// itself.
bool SameBits(float a, float b) { return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b); }

bool SameBins(const float* bins, const std::vector<float>& shown) {
  return std::memcmp(bins, shown.data(), PhaseView::kBins * sizeof(float)) == 0;
}

}  // namespace

PhaseView::PhaseView(Device* device)
    : device_(device), pane_(std::make_unique<GraphPane>(nullptr)), shownPhases_(kBins, 0.0f),
      shownLevels_(kBins, kUnmeasuredLevel) {
  pane_->SetBackground(new SolidGraphBkgd({0, 0, 0, 1}));
  pane_->AttachTo(*this, 0, 0);
  pane_->SetVisible(true);
  pane_->xAxis.SetMinimum(-2 * kPi);
  pane_->xAxis.SetMaximum(2 * kPi);
  pane_->yAxis.SetMinimum(kPhaseLowestFrequency);
  pane_->yAxis.SetMaximum(SampleRate() * 0.5f);
  pane_->SetXAxisScale(false);
  pane_->SetYAxisScale(true);
  UpdateGridStyle();

  auto lineA = std::make_unique<GraphData>();
  lineA->FillLinear(-1, 1, 2, ConstantGraphDataFunc(0));
  auto lineB = std::make_unique<GraphData>();
  FillSegment(*lineB, 0, -1, 0, 1);
  referenceA_ = lineA.get();
  referenceB_ = lineB.get();
  pane_->AddPlot(lineA.release(), new StraightLinePlotStyle(kPhaseWhite, 1.0f, false));
  pane_->AddPlot(lineB.release(), new StraightLinePlotStyle(kPhaseWhite, 1.0f, false));

  auto bins = std::make_unique<GraphData>();
  bins->Resize(kBins, 3);
  phaseData_ = bins.get();
  ClearPlotData();
  pane_->AddPlot(bins.release(), new PhaseScatterPlot(new SimpleColorMap(kPhaseWhite), filterFloor, maxDeltaTheta));
  UpdateFrequencyCoordinates();
}

PhaseView::~PhaseView() = default;

bool PhaseView::SupportsFeature(int feature) { return feature == Grandel::kFeatureMouseDown; }

void PhaseView::Draw(Grandel::DrawingContext& context) { context.FillRect(GetBounds(), {0, 0, 0, 1}); }

float PhaseView::SampleRate() const {
  Value* rate = device_ != nullptr ? device_->GetGlobalValue(DeviceGhost::kSampleRate) : nullptr;
  // The capture publishes the rate only once it runs; until then value 5 is 0.
  const double display = rate != nullptr ? rate->GetDisplay() : 0.0;
  return static_cast<float>(AnalysisWindow::UsableSampleRate(display));
}

void PhaseView::ClearPlotData() {
  std::fill_n(phaseData_->x.get(), kBins, 0.0f);
  std::fill_n(phaseData_->z.get(), kBins, kUnmeasuredLevel);
}

void PhaseView::ProcessBlock(FFTProcessor* processor, std::int32_t windows) {
  // A paused view keeps its last bins but still runs Replot, so changes of axes and style show,
  // and the correlation goes on.
  const bool computed = windows > 0 && !paused;
  if (computed) processor->ComputeTransferFunction(phaseData_->z.get(), phaseData_->x.get());
  Replot(computed);
  ShowCorrelation(processor->Correlation());
}

// Example: changed bins in block 1 begin a line picture and are copied as shown. If it is still
// building in block 2, the new bins are not compared and binsWaiting_ is set; once a pass finds
// the picture whole, the bins are compared and, if different, start the next one.
void PhaseView::Replot(bool computed) {
  // Silent or steady inputs give the same bins block after block. Bins a
  // line picture in the making did not take are looked at again once it is
  // whole.
  if (!BuildingLines() && (computed || binsWaiting_) &&
      (!SameBins(phaseData_->x.get(), shownPhases_) || !SameBins(phaseData_->z.get(), shownLevels_))) {
    dataChanged = true;
  }
  if (axesChanged) {
    // Comes before the plot is rebuilt, because the bins' rows are computed from the axis limits.
    UpdateFrequencyCoordinates();
    UpdateReferenceLines();
    pane_->DataChanged(referenceA_);
    pane_->DataChanged(referenceB_);
  }
  // A line picture in the making goes on, whether the bins changed or not.
  const bool building = BuildingLines();
  if (dataChanged || building) {
    pane_->DataChanged(phaseData_);
    // `building` dates from before DataChanged, so it tells whether this pass continued a picture
    // or began one; only a picture begun now took these bins.
    if (!building) {
      std::copy_n(phaseData_->x.get(), kBins, shownPhases_.data());
      std::copy_n(phaseData_->z.get(), kBins, shownLevels_.data());
    }
  }
  binsWaiting_ = building;
  // The pane shows another picture once a line picture is whole.
  const bool shown = (dataChanged || building) && !BuildingLines();
  if ((shown || axesChanged) && pane_->redrawOnChange) pane_->Invalidate();
  dataChanged = false;
  axesChanged = false;
  // binsWaiting_ matters in the pass that completes the picture: one more Replot is needed to
  // compare the bins that came meanwhile.
  followUp_.After(BuildingLines() || binsWaiting_);
}

void PhaseView::SetSize(float width, float height) {
  const float wholeWidth = std::floor(width);
  const float wholeHeight = std::floor(height);
  Grandel::View::SetSize(wholeWidth, wholeHeight);
  const Rect area{0, 0, wholeWidth, wholeHeight};
  pane_->PrepareBitmap(area);
  pane_->SetSize(wholeWidth, wholeHeight);
  pane_->RebuildPlots(area);
  // Runs after the pane is resized, because rectangular rows are computed from its pixelHeight.
  UpdateFrequencyCoordinates();
  // The rows are pixel rows: a paused plot would stay drawn at the old height.
  dataChanged = true;
}

void PhaseView::SetViewMode(std::int32_t mode) {
  viewMode = mode;
  UpdatePlotStyle();
  UpdateGridStyle();
  pane_->DataChanged(phaseData_);
  dataChanged = true;
}

void PhaseView::UpdatePlotStyle() {
  // The cast gives the conditional one type; pointers to two sibling classes have none in common.
  ColorMap* colors = colorMode == kColor ? static_cast<ColorMap*>(new JetColorMap5) : new SimpleColorMap(kPhaseWhite);
  if (viewMode == kScatter) {
    // Cleared before the pane drops the line style, so that BuildingLines does not follow a
    // pointer to it.
    lineStyle_ = nullptr;
    pane_->SetPlotStyle(phaseData_,
                        polar_ ? new PolarPhaseScatterPlot(colors, filterFloor, maxDeltaTheta)
                               : new PhaseScatterPlot(colors, filterFloor, maxDeltaTheta),
                        false);
    return;
  }
  PhaseLinePlot* lines = polar_ ? new PolarPhaseLinePlot(colors, filterFloor, maxDeltaTheta)
                                : new PhaseLinePlot(colors, filterFloor, maxDeltaTheta);
  // Lines of other settings stay on the pane until the new ones are whole.
  if (lineStyle_ != nullptr) lines->ShowAsBefore(*lineStyle_);
  // ShowAsBefore needs the old style alive, so the pane gets the new one only afterwards.
  pane_->SetPlotStyle(phaseData_, lines, false);
  lineStyle_ = lines;
}

// In the rectangular form only y carries frequency, so x stays linear. In the polar form frequency
// is the radius, so both axes and logRadius switch together.
void PhaseView::RescaleAxes() {
  pane_->logRadius = polar_ && !linearFrequency_;
  pane_->SetXAxisScale(polar_ && !linearFrequency_);
  pane_->SetYAxisScale(!linearFrequency_);
}

void PhaseView::SetLinearFrequency(bool linear) {
  linearFrequency_ = linear;
  RescaleAxes();
  UpdateFrequencyCoordinates();
  UpdateGridStyle();
  dataChanged = true;
  axesChanged = true;
}

void PhaseView::SetPolar(bool polar) {
  polar_ = polar;
  RescaleAxes();
  UpdateFrequencyCoordinates();
  UpdatePlotStyle();
  UpdateGridStyle();
  UpdateReferenceLines();
  dataChanged = true;
}

float PhaseView::XBaseHalfSpan() const { return polar_ ? SampleRate() * 0.5f : kPi; }

// At 44100 Hz the rectangular half span is (22050 - 10) / 2 = 11020 Hz, so a zoom of 1 covers
// 22040 Hz.
float PhaseView::YBaseHalfSpan() const {
  const float half = SampleRate() * 0.5f;
  return polar_ ? half : (half - kPhaseLowestFrequency) * 0.5f;
}

// `zoom` is a divisor and must not be 0; a zoom of 2 leaves half the full range about the same
// centre.
void PhaseView::SetXZoom(float zoom) {
  KeepCentre(pane_->xAxis, XBaseHalfSpan() / zoom);
  dataChanged = true;
  axesChanged = true;
}

void PhaseView::SetYZoom(float zoom) {
  KeepCentre(pane_->yAxis, YBaseHalfSpan() / zoom);
  dataChanged = true;
  axesChanged = true;
}

// Derived from the limits rather than stored, so it follows SetXMax too. The constructor's -2π to
// 2π reads as 2π / 4π = 0.5.
float PhaseView::GetXZoom() const { return 2 * XBaseHalfSpan() / (pane_->xAxis.max - pane_->xAxis.min); }

float PhaseView::GetYZoom() const { return 2 * YBaseHalfSpan() / (pane_->yAxis.max - pane_->yAxis.min); }

void PhaseView::SetXCenter(float centre) {
  KeepSpan(pane_->xAxis, centre);
  dataChanged = true;
  axesChanged = true;
}

void PhaseView::SetYCenter(float centre) {
  KeepSpan(pane_->yAxis, centre);
  dataChanged = true;
  axesChanged = true;
}

void PhaseView::SetXMax(float maximum) {
  pane_->xAxis.SetMaximum(maximum);
  dataChanged = true;
  axesChanged = true;
}

void PhaseView::SetYMax(float maximum) {
  pane_->yAxis.SetMaximum(maximum);
  dataChanged = true;
  axesChanged = true;
}

void PhaseView::SetXTicks(const std::vector<float>& ticks) { pane_->xTicks = ticks; }

void PhaseView::SetYTicks(const std::vector<float>& ticks) { pane_->yTicks = ticks; }

void PhaseView::UpdateAxesBrightness() {
  UpdateGridStyle();
  const Color lines{1, 1, 1, axesBrightness};
  pane_->SetPlotStyle(referenceA_, new StraightLinePlotStyle(lines, 1.0f, false), true);
  pane_->SetPlotStyle(referenceB_, new StraightLinePlotStyle(lines, 1.0f, false), true);
}

void PhaseView::UpdateGridStyle() {
  // The grid keeps 30 % of the reference lines' opacity: a brightness of 0.5 gives them 0.5 and
  // the grid 0.15.
  const Color grid{1, 1, 1, 0.3f * axesBrightness};
  if (polar_ && !linearFrequency_) {
    pane_->SetXTickStyle(new ShortTickStyle(grid, 1.0f, 5.0f));
    pane_->SetYTickStyle(new ShortTickStyle(grid, 1.0f, 5.0f));
  } else {
    pane_->SetXTickStyle(new FullLineTickStyle(grid, 1.0f));
    pane_->SetYTickStyle(new FullLineTickStyle(grid, 1.0f));
  }
}

// End points are in axis units, radians or Hz. At 44100 Hz the polar cross spans -22050 to 22050
// both ways.
void PhaseView::UpdateReferenceLines() {
  const float half = SampleRate() * 0.5f;
  const float across = polar_ ? half : kPi;
  FillSegment(*referenceA_, -across, 0, across, 0);
  FillSegment(*referenceB_, 0, -half, 0, half);
  axesChanged = true;
}

// At 44100 Hz a bin is 22050 / 8192 = 2.69 Hz wide, so bin 100 lies at 269 Hz. The polar form
// stores that frequency or, on the logarithmic scale, its log10 of 2.43; the rectangular form
// stores a pixel row.
void PhaseView::UpdateFrequencyCoordinates() {
  const double binWidth = SampleRate() * 0.5 / kBins;
  float* y = phaseData_->y.get();
  if (polar_) {
    for (std::uint32_t i = 0; i < kBins; ++i) {
      const auto frequency = static_cast<float>(i * binWidth);
      // Bin 0 of a logarithmic radius is minus infinity; the styles leave it out.
      y[i] = linearFrequency_ ? frequency : std::log10(frequency);
    }
    return;
  }
  const float height = pane_->pixelHeight;
  for (std::uint32_t i = 0; i < kBins; ++i) {
    const auto frequency = static_cast<float>(i * binWidth);
    // Rows count from the top: a bin at 0.25 of the axis on a pane 400 pixels high gets floor(0.75
    // * 400) = 300.
    y[i] = std::floor((1 - pane_->yAxis.Normalize(frequency)) * height);
  }
}

void PhaseView::ShowCorrelation(float correlation) {
  // Comparing bits keeps an unchanged NaN from repainting the meter with each block, as == would.
  if (correlationMeter == nullptr || SameBits(correlationMeter->value, correlation)) return;
  correlationMeter->value = correlation;
  correlationMeter->Invalidate();
}
