/*
 * Maps a view mode to channel bits; the split modes take the default, the left input.
 */
#include "analyzer/windows/SpectralViewModes.h"

std::int32_t FirstGraphChannelBits(std::int32_t viewMode) {
  switch (viewMode) {
    case kSpectralRight:
      return 2;
    case kSpectralShared:
      return 16;
    case kSpectralMax:
      return 4;
    case kSpectralSubtract:
      return 8;
    default:
      return 1;
  }
}
