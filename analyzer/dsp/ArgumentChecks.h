#pragma once

#include <cstdint>
#include <initializer_list>

#include "analyzer/dsp/KernelStatus.h"

namespace SignalKernels {

// The argument checks of most primitives: every required pointer first, then the length; the
// caller writes nothing unless this gives kStatusOk.
inline KernelStatus CheckPointersThenLength(std::initializer_list<const void*> pointers,
                                            std::int32_t length, std::int32_t minimumLength = 1) {
  for (const void* p : pointers) {
    if (p == nullptr) return kStatusNullPointer;
  }
  return length < minimumLength ? kStatusBadSize : kStatusOk;
}

}  // namespace SignalKernels
