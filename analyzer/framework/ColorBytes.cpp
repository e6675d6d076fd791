/*
 * Turns floating-point colour components into bytes by wrapping rather than clamping, then packs
 * four of them into one word with alpha on top.
 */
#include "analyzer/framework/ColorBytes.h"

#include <cmath>

namespace Grandel {

std::uint8_t ColorByte(float component) {
  const double scaled = std::trunc(static_cast<double>(component) * 255.0);
  if (!std::isfinite(scaled)) return 0;
  // The low 8 bits of the integer, negative ones in two's complement.
  double low = std::fmod(scaled, 256.0);
  // fmod keeps the sign of its input: -0.5 scales to -127, which becomes 129 here.
  if (low < 0) low += 256.0;
  return static_cast<std::uint8_t>(low);
}

std::uint32_t ToARGB(const Color& color, float alphaFactor) {
  return (static_cast<std::uint32_t>(ColorByte(color.alpha * alphaFactor)) << 24) |
         (static_cast<std::uint32_t>(ColorByte(color.red)) << 16) |
         (static_cast<std::uint32_t>(ColorByte(color.green)) << 8) | ColorByte(color.blue);
}

}  // namespace Grandel
