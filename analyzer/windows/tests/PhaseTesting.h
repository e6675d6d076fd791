#pragma once
// What the phase plot of a phase view holds after its last rebuild, and
// what it draws.

#include <cstdint>
#include <memory>
#include <numbers>

#include "analyzer/framework/tests/DrawingTesting.h"
#include "analyzer/graph/GraphLayers.h"
#include "analyzer/windows/PhaseView.h"

namespace phase_testing {

inline constexpr float kPi = std::numbers::pi_v<float>;

inline GraphPlotStyleData* PhasePlotData(PhaseView& view) {
  for (PlotEntry& entry : view.Pane().plots) {
    if (entry.data.get() == &view.PhaseData()) return entry.styleData.get();
  }
  return nullptr;
}

// Pixels the phase plot draws, however faint.
inline int LitPixels(PhaseView& view) {
  GraphPane& pane = view.Pane();
  const int width = static_cast<int>(pane.GetSize().width);
  const int height = static_cast<int>(pane.GetSize().height);
  if (width <= 0 || height <= 0) return 0;
  Grandel::testing::TestSurface surface(width, height);
  Grandel::DrawingContext context;
  context.SetGraphics(surface.graphics());
  for (PlotEntry& entry : pane.plots) {
    if (entry.data.get() == &view.PhaseData()) entry.style->Draw(context, &pane, entry.data.get(), entry.styleData.get());
  }
  int lit = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) lit += surface.Pixel(x, y) != 0 ? 1 : 0;
  }
  return lit;
}

// Style data put in the place of the phase plot's, which stays there
// until the plot is rebuilt.
class MarkedStyleData : public GraphPlotStyleData {};

inline void MarkPhasePlot(PhaseView& view) {
  for (PlotEntry& entry : view.Pane().plots) {
    if (entry.data.get() == &view.PhaseData()) entry.styleData = std::make_unique<MarkedStyleData>();
  }
}

inline bool PhasePlotMarked(PhaseView& view) {
  return dynamic_cast<MarkedStyleData*>(PhasePlotData(view)) != nullptr;
}

}  // namespace phase_testing
