#pragma once
// What the phase plot of a phase view holds after its last rebuild.

#include <cstddef>
#include <cstdint>
#include <numbers>

#include "analyzer/graph/Bmp.h"
#include "analyzer/graph/PlotStyleData.h"
#include "analyzer/windows/PhaseView.h"

namespace phase_testing {

inline constexpr float kPi = std::numbers::pi_v<float>;

inline GraphPlotStyleData* PhasePlotData(PhaseView& view) {
  for (PlotEntry& entry : view.Pane().plots) {
    if (entry.data.get() == &view.PhaseData()) return entry.styleData.get();
  }
  return nullptr;
}

// Pixels the scatter plot wrote, however faint.
inline int LitPixels(PhaseView& view) {
  auto* data = dynamic_cast<BitmapStyleData*>(PhasePlotData(view));
  if (data == nullptr || !data->bitmap) return 0;
  const Bmp& bitmap = *data->bitmap;
  const std::uint8_t* bytes = bitmap.Pixels();
  int lit = 0;
  for (std::size_t pixel = 0; pixel + 4 <= bitmap.ByteCount(); pixel += 4) {
    if (bytes[pixel] != 0 || bytes[pixel + 1] != 0 || bytes[pixel + 2] != 0 || bytes[pixel + 3] != 0) ++lit;
  }
  return lit;
}

inline std::size_t Segments(PhaseView& view) {
  auto* data = dynamic_cast<PathColorVectorPlotStyleData*>(PhasePlotData(view));
  return data == nullptr ? 0 : data->entries.size();
}

}  // namespace phase_testing
