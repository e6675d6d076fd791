/*
 * Turns fixed-size blocks of float samples at one rate into integer samples at another. Write
 * appends a block to the linear input buffer, Convert resamples what the filter can reach and puts
 * the result into a ring, and the two read methods drain that ring. fCursor and fWriteIndex tie
 * Write to Convert; fBuffered, the count of unread samples, ties Convert to the readers. These
 * methods do nothing useful until the constructor has set fReady.
 */
#include "WDM/SampleRateConverter.h"

#include <algorithm>

namespace {

// Even after the resampler rounds this up to a multiple of 4, half the filter is at most kHistory
// samples.
constexpr int kFilterLength = 2 * SampleRateConverter::kHistory - 2;
constexpr double kRollOff = 0.95;
constexpr double kKaiserAlpha = 18.0;
// Headroom for the filter's overshoot.
constexpr double kConvertGain = 0.98;

float* AllocateFloats(std::int64_t count) {
  return static_cast<float*>(
      ExAllocatePoolWithTag(NonPagedPool, static_cast<SIZE_T>(count) * sizeof(float), kQuvoPoolTag));
}

void FreePool(void* memory) {
  if (memory) ExFreePoolWithTag(memory, kQuvoPoolTag);
}

}  // namespace

SampleRateConverter::SampleRateConverter(std::int32_t inRate, std::int32_t outRate, std::int32_t blockSamples, int hint)
    : fBlockSamples(blockSamples) {
  int specBytes = 0, roundedLength = 0, phases = 0;
  if (blockSamples < 1 ||
      ResamplerGetSize(inRate, outRate, kFilterLength, &specBytes, &roundedLength, &phases) != kResamplerOk) {
    return;
  }
  fSpec = static_cast<ResamplerSpec*>(ExAllocatePoolWithTag(NonPagedPool, specBytes, kQuvoPoolTag));
  if (!fSpec) return;
  if (ResamplerInit(inRate, outRate, kFilterLength, kRollOff, kKaiserAlpha, fSpec, hint) != kResamplerOk) {
    return;
  }
  // Single precision, as the block size has always been computed.
  fBlockOutSamples = static_cast<std::int32_t>(static_cast<float>(kRingSamples - fHistoryLength) *
                                                   static_cast<float>(outRate) / static_cast<float>(inRate) +
                                               2.0f);
  fInput = AllocateFloats(kInputSamples);
  fBlockOut = AllocateFloats(fBlockOutSamples);
  fRingStart = AllocateFloats(kRingSamples);
  if (!fInput || !fBlockOut || !fRingStart) return;
  // The filter reads behind the cursor, so the history must start as silence, not as leftover pool
  // contents.
  ZeroFloats(fInput, fHistoryLength);
  ZeroFloats(fRingStart, kRingSamples);
  fRingEnd = fRingStart + kRingSamples;
  fRingWrite = fRingStart;
  // Must be set before Prime, whose calls to Write and Convert return at once without it. Prime
  // clears it again if its own allocation fails.
  fReady = true;
  Prime();
}

SampleRateConverter::~SampleRateConverter() {
  FreePool(fBlockOut);
  FreePool(fInput);
  FreePool(fSpec);
  FreePool(fRingStart);
}

void SampleRateConverter::Write(const float* samples) {
  // A block that doesn't fit is dropped whole.
  if (!fReady || fWriteIndex + fBlockSamples > kInputSamples) return;
  CopyFloats(samples, fInput + fWriteIndex, fBlockSamples);
  fWriteIndex += fBlockSamples;
}

std::int32_t SampleRateConverter::Convert() {
  if (!fReady) return 0;
  // Holds back the newest fHistoryLength samples, which the filter needs as look-ahead.
  auto available = static_cast<std::int32_t>(fWriteIndex - static_cast<std::int32_t>(fCursor) - fHistoryLength);
  // Input beyond what one block of output holds waits for the next Convert.
  while (available > 0 && ResampleOutputCount(available, fCursor, fSpec) > fBlockOutSamples) --available;
  int produced = 0;
  // With nothing available, Resample refuses the count and leaves the cursor alone, so the steps
  // below still work with zero outputs.
  if (Resample(fInput, available, fBlockOut, kConvertGain, &fCursor, &produced, fSpec) != kResamplerOk) produced = 0;

  // Shifts the input so that the cursor's whole part is fHistoryLength again. With a history of
  // 32, a cursor of 256.3 and a write index of 288, the 64 samples from 224 on move to the front,
  // the index becomes 64 and the cursor 32.3.
  auto consumed = static_cast<std::int32_t>(fCursor);
  std::int32_t kept = fWriteIndex - consumed + fHistoryLength;
  if (kept > 0) MoveFloats(fInput + consumed - fHistoryLength, fInput, kept);
  fWriteIndex += fHistoryLength - consumed;
  fCursor -= consumed - fHistoryLength;

  // What the reader has not taken yet stays; output beyond the ring's room is lost.
  std::int32_t room = kRingSamples - 1 - fBuffered;
  std::int32_t stored = std::min(produced, room);
  auto untilEnd = static_cast<std::int32_t>(fRingEnd - fRingWrite);
  if (stored < untilEnd) {
    CopyFloats(fBlockOut, fRingWrite, stored);
    fRingWrite += stored;
  } else {
    CopyFloats(fBlockOut, fRingWrite, untilEnd);
    // If the output ends exactly at the ring's end, this count is 0 and CopyFloats copies nothing;
    // writing goes on at the start.
    CopyFloats(fBlockOut + untilEnd, fRingStart, stored - untilEnd);
    fRingWrite = fRingStart + (stored - untilEnd);
  }
  fBuffered += stored;
  return stored;
}

template <typename Store>
void SampleRateConverter::Read(std::int32_t n, Store store) {
  if (!fReady || n <= 0) return;
  // Samples never written read as silence rather than as an older pass of the ring.
  std::int32_t available = std::min(n, fBuffered);
  auto convert = [this](float sample) {
    // Input of 1.0 is full scale; anything beyond it is limited, not wrapped.
    float scaled = std::clamp(sample * fOutputScale, -fOutputScale, fOutputScale);
    return static_cast<std::int32_t>(scaled);
  };
  std::int32_t first = std::min(available, kRingSamples - fRingRead);
  for (std::int32_t i = 0; i < first; ++i) store(i, convert(fRingStart[fRingRead + i]));
  for (std::int32_t i = first; i < available; ++i) store(i, convert(fRingStart[i - first]));
  for (std::int32_t i = available; i < n; ++i) store(i, 0);
  fRingRead = (fRingRead + available) % kRingSamples;
  fBuffered -= available;
}

// Writes every second entry and leaves those between untouched for another channel.
void SampleRateConverter::ReadInterleaved(std::int32_t* dst, std::int32_t n) {
  Read(n, [dst](std::int32_t i, std::int32_t value) { dst[2 * i] = value; });
}

void SampleRateConverter::ReadAdd(std::int32_t* dst, std::int32_t n) {
  Read(n, [dst](std::int32_t i, std::int32_t value) {
    // Sums wrap like the device's mixer rather than overflow.
    dst[i] = static_cast<std::int32_t>(static_cast<std::uint32_t>(dst[i]) + static_cast<std::uint32_t>(value));
  });
}

void SampleRateConverter::Prime() {
  float* zeros = AllocateFloats(fBlockSamples);
  if (!zeros) {
    fReady = false;
    return;
  }
  ZeroFloats(zeros, fBlockSamples);
  // Three silent blocks go through the normal path, leaving input history and cursor in their
  // running state. Moving the read position by fBuffered makes it meet the write position, so the
  // ring is empty afterwards.
  for (int round = 0; round < 3; ++round) {
    Write(zeros);
    Convert();
    // Thrown away: what the filter makes of its silent start.
    fRingRead = (fRingRead + fBuffered) % kRingSamples;
    fBuffered = 0;
  }
  FreePool(zeros);
}
