#pragma once
// The spectral window's view modes: which inputs its graphs analyse and how
// the graphs share the plot area.

#include <cstdint>

enum SpectralViewMode : std::int32_t {
  kSpectralLeft = 0,
  kSpectralRight = 1,
  kSpectralSideBySide = 2,
  kSpectralStacked = 3,
  kSpectralShared = 4,
  kSpectralMax = 5,
  kSpectralSubtract = 6,
};

inline constexpr std::int32_t kSpectralViewModeCount = 7;

// The engine's channel bits of the first graph in a mode; a stored mode
// outside the menu analyses the left input alone.
std::int32_t FirstGraphChannelBits(std::int32_t viewMode);

// The second graph always shows the right input, also while it is hidden.
inline constexpr std::int32_t kSecondGraphChannelBits = 2;

// Only the difference of the inputs has its own level range and floor.
inline bool UsesSubtractRange(std::int32_t viewMode) { return viewMode == kSpectralSubtract; }
