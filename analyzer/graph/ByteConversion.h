#pragma once
// A computed colour value stored in a byte: truncated toward zero through a
// wide integer and its low 8 bits kept (so 256 wraps to 0 and -1 to 255, as
// the callers' unclamped inputs expect); a value that names no integer (NaN,
// infinities) gives 0 instead of an undefined conversion. Inline: every
// pixel of a spectrogram line takes four.

#include <cmath>
#include <cstdint>

inline std::uint8_t TruncatedLowByte(float value) {
  // A float of magnitude 2^31 or more is a multiple of 256; NaN and the
  // infinities fail the test as well.
  if (!(std::fabs(value) < 2147483648.0f)) return 0;
  return static_cast<std::uint8_t>(static_cast<std::int64_t>(value) & 0xFF);
}
