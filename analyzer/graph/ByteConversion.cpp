/*
 * Reduces a float to one byte by floating-point remainder: 300.7 gives 44, -1.5 gives 255.
 */
#include "analyzer/graph/ByteConversion.h"

#include <cmath>

std::uint8_t TruncatedLowByte(float value) {
  const double truncated = std::trunc(static_cast<double>(value));
  if (!std::isfinite(truncated)) return 0;
  double low = std::fmod(truncated, 256.0);
  if (low < 0) low += 256.0;
  return static_cast<std::uint8_t>(low);
}
