#pragma once

#include <cstdint>

namespace SignalKernels {

// Every primitive returns 0 on success, a negative error when nothing was computed, or a positive
// warning when the whole result was computed and some element met a special case.
using KernelStatus = std::int32_t;

constexpr KernelStatus kStatusOk = 0;
constexpr KernelStatus kWarnSqrtNegative = 3;
constexpr KernelStatus kWarnLnZero = 7;
constexpr KernelStatus kWarnLnNegative = 8;
constexpr KernelStatus kWarnPowDomain = 19;
constexpr KernelStatus kWarnNotIntelCpu = 20;
constexpr KernelStatus kStatusBadSize = -6;
constexpr KernelStatus kStatusNullPointer = -8;
constexpr KernelStatus kStatusNoMemory = -9;
constexpr KernelStatus kStatusBadFftOrder = -15;
constexpr KernelStatus kStatusBadFftFlag = -16;
constexpr KernelStatus kStatusNotFftSpec = -17;
constexpr KernelStatus kStatusBadKaiserAlpha = -39;

}  // namespace SignalKernels
