/*
 * Fixes the left and top margins, derives the right and bottom edges from the window size, and
 * splits what lies between.
 */
#include "analyzer/windows/SpectralGraphPlacement.h"

#include <cmath>

#include "analyzer/windows/SpectralViewModes.h"

std::optional<SpectralGraphPlacement> PlaceSpectralGraphs(Size window, std::int32_t viewMode) {
  constexpr float kLeft = 80.0f;
  constexpr float kTop = 40.0f;
  // The clamp comes before the conversion because turning a negative float into an unsigned is
  // undefined. The conversion drops fractions of a pixel.
  const auto right = static_cast<float>(static_cast<unsigned>(std::fmax(window.width - 193.0f, 0.0f)));
  const auto bottom = static_cast<float>(static_cast<unsigned>(std::fmax(window.height - 40.0f, 0.0f)));
  const float width = right - kLeft;
  const float height = bottom - kTop;
  switch (viewMode) {
    case kSpectralLeft:
    case kSpectralRight:
    case kSpectralShared:
    case kSpectralMax:
    case kSpectralSubtract:
      return SpectralGraphPlacement{{kLeft, kTop, width, height}, {}, false};
    case kSpectralSideBySide: {
      // With a width of 500 the first graph ends at 325 and the second starts at 335, each 245
      // wide.
      const float secondX = std::ceil(width / 2) + 85.0f;
      return SpectralGraphPlacement{
          {kLeft, kTop, std::floor(width / 2) - 5.0f, height}, {secondX, kTop, right - secondX, height}, true};
    }
    case kSpectralStacked: {
      const float secondY = std::ceil(height / 2) + 45.0f;
      return SpectralGraphPlacement{
          {kLeft, kTop, width, std::floor(height / 2) - 5.0f}, {kLeft, secondY, width, bottom - secondY}, true};
    }
    default:
      return std::nullopt;
  }
}
