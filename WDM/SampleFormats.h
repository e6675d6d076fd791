#pragma once
// The engines' sample conventions and the conversions between them and the two
// bus formats. Engine output samples are 24-bit values held in 32-bit integers;
// engine input samples carry the 24-bit value in the upper three bytes. Client
// buffers are planar (channel c at c x frames), the engines' conversion buffers
// interleaved (frame f at f x channels). Every conversion works on groups of
// four values and allocates nothing, so the period path may call it.

#include <cstdint>

#include "platform/base/WindowsTypes.h"

inline constexpr std::int32_t kSample24Min = -8388608;
inline constexpr std::int32_t kSample24Max = 8388607;

// Both do nothing unless frames and channels are multiples of 4.
void PlanarToInterleaved(std::int32_t* destination, const std::int32_t* source, ULONG frames, ULONG channels);
void InterleavedToPlanar(std::int32_t* destination, const std::int32_t* source, ULONG frames, ULONG channels);

// Writes `frames` frames of `channels` clamped samples from the interleaved
// source as big-endian 24-bit words (bytes 23-16, 15-8, 7-0, 0) at the ring
// frame `destination`, stepping `ringWordsPerFrame` words per frame. Returns the
// source position after the last sample read, where a copy split at the ring's
// end continues.
const std::int32_t* CopyOutputToRing(std::uint32_t* destination, const std::int32_t* source, ULONG frames,
                                     ULONG channels, ULONG ringWordsPerFrame);
// Reads `frames` frames of `channels` ring words from `source` (the frame's first
// channel word) into the interleaved destination in engine input form. Returns
// the destination position after the last sample written.
std::int32_t* CopyInputFromRing(std::int32_t* destination, const std::uint32_t* source, ULONG frames, ULONG channels,
                                ULONG ringWordsPerFrame);

// USB: three little-endian bytes per sample, packed without gaps. Exactly the
// samples asked are touched, so a period split at a ring's end neither runs
// past it nor shifts what follows; both return the position after the last
// engine sample used.
const std::int32_t* PackUSBSamples(std::uint8_t* destination, const std::int32_t* source, ULONG samples);
std::int32_t* UnpackUSBSamples(std::int32_t* destination, const std::uint8_t* source, ULONG samples);
