#pragma once
// Colours as GDI+ ARGB words: each byte the low 8 bits of the component times
// 255 truncated toward zero, so components are not clamped (1.5 gives 126).
// Values that name no integer (NaN, infinities) give 0.

#include <cstdint>

#include "analyzer/framework/Geometry.h"

namespace Grandel {

std::uint8_t ColorByte(float component);
// The alpha is first multiplied by the factor (a drawing context's alpha).
std::uint32_t ToARGB(const Color& color, float alphaFactor = 1.0f);

}  // namespace Grandel
