#pragma once

#include <cstdint>

#include "analyzer/dsp/KernelStatus.h"

namespace SignalKernels {

// The argument checks of the fill, zero and copy entries: pointers first, then the length.
inline KernelStatus CheckVector(const void* vector, std::int32_t length) {
  if (vector == nullptr) return kStatusNullPointer;
  return length < 1 ? kStatusBadSize : kStatusOk;
}

inline KernelStatus CheckVectors(const void* first, const void* second, std::int32_t length) {
  if (first == nullptr || second == nullptr) return kStatusNullPointer;
  return length < 1 ? kStatusBadSize : kStatusOk;
}

}  // namespace SignalKernels
