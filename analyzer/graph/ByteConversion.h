#pragma once
// A computed colour value stored in a byte: truncated toward zero through a
// wide integer and its low 8 bits kept (so 256 wraps to 0 and -1 to 255, as
// the callers' unclamped inputs expect); a value that names no integer (NaN,
// infinities) gives 0 instead of an undefined conversion.

#include <cstdint>

std::uint8_t TruncatedLowByte(float value);
