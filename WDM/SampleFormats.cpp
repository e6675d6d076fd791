/*
 * Converts samples between the engines' 32-bit integers and the byte layouts of the ring and USB,
 * and between planar and interleaved order. The output paths clamp to 24 bits before packing; the
 * input paths place the bytes at the top of the word, which also puts the sign in place.
 */
#include "WDM/SampleFormats.h"

#include <algorithm>

namespace {

constexpr ULONG kGroup = 4;

std::int32_t Clamp24(std::int32_t value) { return std::clamp(value, kSample24Min, kSample24Max); }

// Sample to the ring's byte order: bits 23-16, 15-8, 7-0, then zero.
std::uint32_t ToBigEndian24Word(std::int32_t sample) {
  // 0x123456 becomes 0x00563412, which a little-endian processor stores as the bytes 12 34 56 00.
  auto value = static_cast<std::uint32_t>(sample);
  return ((value >> 16) & 0xFF) | (value & 0xFF00) | ((value & 0xFF) << 16);
}

// Ring word to engine input form: the 24-bit value in the upper three bytes.
std::int32_t FromBigEndian24Word(std::uint32_t word) {
  // The reverse path, but shifted up 8 bits: 0x00563412 becomes 0x12345600. Bit 23 lands in bit
  // 31, so negative samples need no sign extension.
  std::uint32_t value = ((word & 0xFF) << 24) | ((word & 0xFF00) << 8) | ((word & 0xFF0000) >> 8);
  return static_cast<std::int32_t>(value);
}

// Moves one 4 x 4 block: four values of each of four rows to four values of each of four columns.
void TransposeBlock(std::int32_t* destination, ULONG destinationStride, const std::int32_t* source,
                    ULONG sourceStride) {
  // Strides count values, not bytes, and the two buffers must not overlap, since results are
  // written before the whole block has been read.
  for (ULONG row = 0; row < kGroup; ++row) {
    for (ULONG column = 0; column < kGroup; ++column) {
      destination[column * destinationStride + row] = source[row * sourceStride + column];
    }
  }
}

bool WholeGroups(ULONG frames, ULONG channels) { return frames % kGroup == 0 && channels % kGroup == 0; }

}  // namespace

void PlanarToInterleaved(std::int32_t* destination, const std::int32_t* source, ULONG frames, ULONG channels) {
  if (!WholeGroups(frames, channels)) return;
  for (ULONG channel = 0; channel < channels; channel += kGroup) {
    for (ULONG frame = 0; frame < frames; frame += kGroup) {
      // With 16 frames of 8 channels, the block at channel 4, frame 8 is read from 4 x 16 + 8 = 72
      // and written to 8 x 8 + 4 = 68.
      TransposeBlock(destination + frame * channels + channel, channels, source + channel * frames + frame, frames);
    }
  }
}

void InterleavedToPlanar(std::int32_t* destination, const std::int32_t* source, ULONG frames, ULONG channels) {
  if (!WholeGroups(frames, channels)) return;
  for (ULONG frame = 0; frame < frames; frame += kGroup) {
    for (ULONG channel = 0; channel < channels; channel += kGroup) {
      TransposeBlock(destination + channel * frames + frame, frames, source + frame * channels + channel, channels);
    }
  }
}

const std::int32_t* CopyOutputToRing(std::uint32_t* destination, const std::int32_t* source, ULONG frames,
                                     ULONG channels, ULONG ringWordsPerFrame) {
  // Ring words beyond the given channels are stepped over and keep their contents.
  for (ULONG frame = 0; frame < frames; ++frame) {
    for (ULONG channel = 0; channel < channels; ++channel) destination[channel] = ToBigEndian24Word(Clamp24(source[channel]));
    source += channels;
    destination += ringWordsPerFrame;
  }
  return source;
}

std::int32_t* CopyInputFromRing(std::int32_t* destination, const std::uint32_t* source, ULONG frames, ULONG channels,
                                ULONG ringWordsPerFrame) {
  for (ULONG frame = 0; frame < frames; ++frame) {
    for (ULONG channel = 0; channel < channels; ++channel) destination[channel] = FromBigEndian24Word(source[channel]);
    destination += channels;
    source += ringWordsPerFrame;
  }
  return destination;
}

const std::int32_t* PackUSBSamples(std::uint8_t* destination, const std::int32_t* source, ULONG samples) {
  for (ULONG index = 0; index < samples; ++index) {
    // After clamping, the top byte merely repeats the sign, so dropping it loses nothing.
    auto value = static_cast<std::uint32_t>(Clamp24(source[index]));
    destination[0] = static_cast<std::uint8_t>(value);
    destination[1] = static_cast<std::uint8_t>(value >> 8);
    destination[2] = static_cast<std::uint8_t>(value >> 16);
    destination += 3;
  }
  return source + samples;
}

std::int32_t* UnpackUSBSamples(std::int32_t* destination, const std::uint8_t* source, ULONG samples) {
  for (ULONG index = 0; index < samples; ++index) {
    // The bytes 56 34 12 become 0x12345600, the same form CopyInputFromRing produces.
    std::uint32_t value = (std::uint32_t(source[0]) << 8) | (std::uint32_t(source[1]) << 16) |
                          (std::uint32_t(source[2]) << 24);
    destination[index] = static_cast<std::int32_t>(value);
    source += 3;
  }
  return destination + samples;
}
