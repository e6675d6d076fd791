#pragma once
// One channel's streaming rate converter: input history, one block of output
// per Convert, and a ring the stream reads from. It allocates only when built;
// the audio path then runs Write, Convert and the reads without a lock.
//
// Capacity: one block plus the carried input must fit the input buffer, one
// Convert's output the block buffer, and what the reader has not taken the
// ring. Beyond these the converter drops what does not fit and reads silence
// where nothing was written, so no buffer is ever overrun or read stale.

#include <cstdint>

#include "WDM/PoolAllocation.h"
#include "WDM/Resampler.h"

class SampleRateConverter : public PoolObject {
 public:
  static constexpr std::int32_t kHistory = 128;
  static constexpr std::int32_t kRingSamples = 16384;
  static constexpr std::int32_t kInputSamples = kHistory + 16386;
  // The largest block whose carried input (history and a few samples past
  // the cursor) still fits beside it.
  static constexpr std::int32_t kMaxBlockSamples = kRingSamples - 2 * kHistory;

  // hint: the resampler's accumulation (kResamplerHintDouble for double precision).
  SampleRateConverter(std::int32_t inRate, std::int32_t outRate, std::int32_t blockSamples, int hint = 1);
  ~SampleRateConverter();
  SampleRateConverter(const SampleRateConverter&) = delete;
  SampleRateConverter& operator=(const SampleRateConverter&) = delete;

  // False when a buffer or the filter could not be had: the converter must not be used.
  bool IsReady() const { return fReady; }

  // Appends one block of blockSamples; a block that does not fit is dropped.
  void Write(const float* samples);
  // Converts what was written; the number of samples appended to the ring.
  std::int32_t Convert();
  // Takes n samples into every second word of dst (one channel of interleaved stereo).
  void ReadInterleaved(std::int32_t* dst, std::int32_t n);
  // Takes n samples and adds them to consecutive words of dst.
  void ReadAdd(std::int32_t* dst, std::int32_t n);
  // Samples converted and not yet read.
  std::int32_t Buffered() const { return fBuffered; }

  float InputScale() const { return fInputScale; }

 private:
  void Prime();
  template <typename Store>
  void Read(std::int32_t n, Store store);

  std::int32_t fBlockSamples;
  float* fInput = nullptr;
  float* fBlockOut = nullptr;
  std::int32_t fBlockOutSamples = 0;
  float* fRingStart = nullptr;
  float* fRingEnd = nullptr;
  float* fRingWrite = nullptr;
  std::int32_t fRingRead = 0;
  std::int32_t fBuffered = 0;
  std::int32_t fHistoryLength = kHistory;
  double fCursor = kHistory;
  std::int32_t fWriteIndex = kHistory;
  float fInputScale = 1.0f / (65536.0f * 32768.0f);
  float fOutputScale = 2147483392.0f;
  ResamplerSpec* fSpec = nullptr;
  bool fReady = false;
};
