#pragma once
// A fixed-ratio polyphase FIR resampler: plain functions over a caller-allocated
// specification. The rates are reduced by their greatest common divisor; a
// Kaiser-windowed sinc prototype is split into one coefficient table per output
// phase. Every function returns a status and changes nothing on failure;
// pointers are checked before sizes.

#include <cstdint>

using ResamplerStatus = int;
inline constexpr ResamplerStatus kResamplerOk = 0;
inline constexpr ResamplerStatus kResamplerBadArgument = -5;
inline constexpr ResamplerStatus kResamplerBadSize = -6;
inline constexpr ResamplerStatus kResamplerNullPointer = -8;

// Dot products in double precision (hint 2) or in single precision (any other hint).
inline constexpr int kResamplerHintDouble = 2;
inline constexpr std::int32_t kResamplerModeDouble = 1;
inline constexpr std::int32_t kResamplerModeSingle = 2;

// The head of the specification block; the step table, phase pointers,
// coefficient tables and prototype follow it in the same block.
struct ResamplerSpec {
  std::int32_t inStep;  // I: input rate / gcd
  std::int32_t phases;  // L: output rate / gcd
  float gain;
  std::int32_t half;  // half the rounded filter length
  std::int32_t mode;
  std::int16_t* steps;  // input samples to advance after an output of each phase
  float** tables;       // each phase's coefficient table
};
static_assert(sizeof(ResamplerSpec) == 40);

ResamplerStatus ResamplerGetSize(int inRate, int outRate, int length, int* specBytes, int* roundedLength, int* phases);
ResamplerStatus ResamplerInit(int inRate, int outRate, int length, double rollOff, double alpha, ResamplerSpec* spec,
                              int hint);
// Converts count input samples (the filter reads half samples either side of
// the cursor's time) into output, starting at the cursor, a time in input samples.
ResamplerStatus Resample(const float* input, int count, float* output, double scale, double* cursor, int* produced,
                         const ResamplerSpec* spec);
// How many outputs Resample would produce from count samples at the cursor.
std::int64_t ResampleOutputCount(int count, double cursor, const ResamplerSpec* spec);

double BesselI0(double x);

ResamplerStatus CopyFloats(const float* source, float* destination, int count);
ResamplerStatus MoveFloats(const float* source, float* destination, int count);
ResamplerStatus ZeroFloats(float* destination, int count);
ResamplerStatus ZeroDoubles(double* destination, int count);
ResamplerStatus ScaleDoubles(double value, double* data, int count);
ResamplerStatus DotFloats(const float* a, const float* b, int count, float* result);
ResamplerStatus DotFloatsDouble(const float* a, const float* b, int count, double* result);
