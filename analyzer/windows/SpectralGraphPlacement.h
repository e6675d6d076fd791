#pragma once
// Where the spectral window's two graphs go for a window size and view mode:
// one graph over the plot area, or two side by side or stacked with a
// 10-pixel gap.

#include <cstdint>
#include <optional>

#include "analyzer/framework/Geometry.h"

struct SpectralGraphPlacement {
  Rect first;
  Rect second;
  bool secondShown;
};

// Nothing for a mode outside the menu: the graphs stay where they are.
std::optional<SpectralGraphPlacement> PlaceSpectralGraphs(Size window, std::int32_t viewMode);
