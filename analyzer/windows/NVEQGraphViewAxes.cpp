// The spectrum graph's axes: the frequency scale, zoom and limits of both
// axes, and the grid lines on them.

#include <cmath>

#include "analyzer/graph/GraphPane.h"
#include "analyzer/graph/TickStyles.h"
#include "analyzer/windows/EQOverlay.h"
#include "analyzer/windows/EQPageConsoleClient.h"
#include "analyzer/windows/NVEQGraphView.h"

namespace {

// The EQ gain lines while the overlay shows: 24 down to -24.
constexpr float kEQGainLineTop = 24.0f;
// The ninth line is 24 - 6 * 8 = -24, so this count has to change together with the grid step.
constexpr int kEQGainLines = 9;
// Zoom 1 shows 64 levels, zoom 2 shows 32.
constexpr float kLevelZoomHalfSpan = 32.0f;

}  // namespace

// The flag is set before the grid is built, as BuildFrequencyGrid chooses its lines by it.
void NVEQGraphView::SetLinearFrequency(bool linear) {
  linearFrequency_ = linear;
  pane_->SetXAxisScale(!linear);
  BuildFrequencyGrid();
  FrequencyAxisChanged();
  FrequencyRangeChanged();
}

void NVEQGraphView::FrequencyAxisChanged() {
  if (client_ != nullptr) client_->FrequencyAxisChanged();
}

// The common end of the frequency setters. The spectrogram's columns follow the x axis, so its
// stored lines must be laid out again as well.
void NVEQGraphView::FrequencyRangeChanged() {
  pane_->RebuildAllPlots();
  UpdateEQCurves();
  needsRedraw_ = true;
  Invalidate();
}

void NVEQGraphView::ApplyAxesBrightness() {
  // Full brightness gives an alpha of 0.5; 0.4 gives the 0.2 the grid starts with.
  const Color grid{1, 1, 1, 0.5f * axesBrightness_};
  pane_->SetXTickStyle(new FullLineTickStyle(grid, 1.0f));
  pane_->SetYTickStyle(new FullLineTickStyle(grid, 1.0f));
  gridRestyled_ = true;
}
void NVEQGraphView::SetFrequencyZoom(float zoom) {
  // Written as a negation so that NaN is refused along with 0 and negative zooms.
  if (!(zoom > 0.0f) || !std::isfinite(zoom)) return;
  const float centre = (pane_->xAxis.min + pane_->xAxis.max) / 2;
  // At 44100 Hz and zoom 2 the half span is 22040 / 2 / 2 = 5510, so a centre of 11030 gives 5520
  // to 16540 Hz.
  const float halfSpan = (GetSampleRate() / 2 - kGraphLowestFrequency) / 2 / zoom;
  pane_->xAxis.SetMinimum(centre - halfSpan);
  pane_->xAxis.SetMaximum(centre + halfSpan);
  FrequencyRangeChanged();
}

float NVEQGraphView::GetFrequencyZoom() const {
  return (GetSampleRate() / 2 - kGraphLowestFrequency) / (pane_->xAxis.max - pane_->xAxis.min);
}

void NVEQGraphView::SetFrequencyCentre(float centre) {
  // Taken before the minimum moves, or the span would change with the centre.
  const float halfSpan = (pane_->xAxis.max - pane_->xAxis.min) / 2;
  pane_->xAxis.SetMinimum(centre - halfSpan);
  pane_->xAxis.SetMaximum(centre + halfSpan);
  FrequencyRangeChanged();
}

void NVEQGraphView::SetFrequencyMin(float minimum) {
  pane_->xAxis.SetMinimum(minimum);
  FrequencyRangeChanged();
}

void NVEQGraphView::SetFrequencyMax(float maximum) {
  pane_->xAxis.SetMaximum(maximum);
  FrequencyRangeChanged();
}

// Zooms about the current centre: from -150 to 24 that is -63, and zoom 2 gives -79 to -47. The
// spectrogram needs no repaint, as its columns depend on the frequency axis alone.
void NVEQGraphView::SetLevelZoom(float zoom) {
  if (!(zoom > 0.0f) || !std::isfinite(zoom)) return;
  const float centre = (pane_->yAxis.min + pane_->yAxis.max) / 2;
  pane_->yAxis.SetMinimum(centre - kLevelZoomHalfSpan / zoom);
  pane_->yAxis.SetMaximum(centre + kLevelZoomHalfSpan / zoom);
  pane_->RebuildAllPlots();
}

void NVEQGraphView::SetLevelCentre(float centre) {
  const float halfSpan = (pane_->yAxis.max - pane_->yAxis.min) / 2;
  pane_->yAxis.SetMinimum(centre - halfSpan);
  pane_->yAxis.SetMaximum(centre + halfSpan);
  pane_->RebuildAllPlots();
}

void NVEQGraphView::SetLevelMax(float maximum) {
  pane_->yAxis.SetMaximum(maximum);
  pane_->RebuildAllPlots();
}

void NVEQGraphView::SetFrequencyGridLines(const std::vector<float>& frequencies) {
  pane_->xTicks = frequencies;
  pane_->Invalidate();
}

void NVEQGraphView::SetLevelGridLines(const std::vector<float>& levels) {
  levelGrid_.clear();
  // A line asked for at -30 dB is drawn at display level -6.
  for (float level : levels) levelGrid_.push_back(level + kDisplayOffset);
  ApplyLevelGrid();
}

// Rebuilt from nothing each time; levelGrid_ keeps the window's own lines, so they survive the
// hiding of the overlay.
void NVEQGraphView::ApplyLevelGrid() {
  pane_->yTicks.clear();
  if (overlay_->Shown()) {
    for (int line = 0; line < kEQGainLines; ++line) pane_->yTicks.push_back(kEQGainLineTop - kLevelGridStep * line);
  }
  pane_->yTicks.insert(pane_->yTicks.end(), levelGrid_.begin(), levelGrid_.end());
  pane_->Invalidate();
}

void NVEQGraphView::BuildFrequencyGrid() {
  const double fs = GetSampleRate();
  std::vector<float>& lines = pane_->xTicks;
  lines.clear();
  if (!linearFrequency_) {
    // At 44100 Hz the decades start at 10, 100, 1000 and 10000, which makes 36 lines, the last
    // ones beyond the axis.
    for (double decade = 10; fs > decade; decade *= 10) {
      for (int m = 1; m <= 9; ++m) lines.push_back(static_cast<float>(m * decade));
    }
    return;
  }
  double step = 0;
  // The quotient is cut to a whole number, so 48000 counts as 1, 96000 as 2 and 192000 as 4; 32000
  // gives 0 and leaves the linear grid empty.
  switch (static_cast<unsigned>(fs / kFallbackSampleRate)) {
    case 1:
      step = 1000;
      break;
    case 2:
      step = 2000;
      break;
    case 4:
      step = 5000;
      break;
    default:
      return;  // no round step for this rate
  }
  for (double line = step; line < fs; line += step) lines.push_back(static_cast<float>(line));
}
