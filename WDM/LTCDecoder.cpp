#include "WDM/LTCDecoder.h"

#include <algorithm>

namespace {

constexpr std::int64_t kLowPass[LTCDecoder::kTaps] = {-3,   23,   132,  389,  844,  1502, 2305, 3128, 3808, 4194,
                                                      4194, 3808, 3128, 2305, 1502, 844,  389,  132,  23,   -3};
// Edge intervals in samples: shorter or longer than any cell at the decoder's rates is noise.
constexpr ULONGLONG kShortestInterval = 7;
constexpr ULONGLONG kLongestInterval = 34;
constexpr ULONGLONG kLongestHalfCell = 15;
constexpr ULONGLONG kShortestFullCell = 16;
constexpr std::uint16_t kMostSamplesWithoutBit = 33;
constexpr int kBitsPerFrame = 80;

ULONG Bits(ULONGLONG word, int first, int count) { return static_cast<ULONG>((word >> first) & ((1ull << count) - 1)); }

}  // namespace

LTCDecoder::LTCDecoder() { Derive(); }

void LTCDecoder::Derive() {
  fFramesPerSecond = (fRate100 + 50) / 100;
  fFramesPerMinute = fRate100 * 6 / 10;
  fFramesPerTenMinutes = fRate100 * 6;
  fWholeFramesPerSecond = fRate100 / 100;
}

void LTCDecoder::SetSampleRate(ULONG rate) {
  fSampleRate = rate;
  Derive();
  Reset();
}

void LTCDecoder::Reconfigure(LONG rate1001, bool dropFrame, LONG rate100) {
  fRate1001 = rate1001;
  fDropFrame = dropFrame;
  fRate100 = rate100;
  Derive();
  fLocked = false;
  fFormatChanged = false;
  Reset();
}

void LTCDecoder::Reset() {
  fBitsSinceSync = kBitsPerFrame;
  fSamplesSinceBit = 0;
  fLocked = false;
  fHalfCellPending = false;
  fNewest = 0;
  fOlder = 0;
  fLastFrameNumber = 0;
}

// In a loop of its own the compiler can vectorise.
void LTCDecoder::Filter(const std::int32_t* samples, int count, std::int64_t* outputs) {
  for (int j = 0; j < count - kKeptSamples; ++j) {
    std::int64_t output = 0;
    // The filter is symmetric: each coefficient meets its mirror's sample once.
    for (int k = 0; k < kTaps / 2; ++k) {
      output += kLowPass[k] * (std::int64_t{samples[j + k]} + samples[j + kTaps - 1 - k]);
    }
    outputs[j] = output;
  }
}

// The filter runs over the whole history first; edges are then found over its outputs.
void LTCDecoder::Process(const std::int32_t* samples, const double* times, int count, std::int64_t* outputs) {
  int produced = count - kKeptSamples;
  // Periods shorter than the filter (32 frames at 192 kHz) fill the history
  // first: no output yet, so no counter may move.
  if (produced <= 0) return;
  Filter(samples, count, outputs);
  // Between edges only the counters move: they stay in registers, and go back
  // to the members around each edge and reset, which read and set them. The
  // inner loop runs to the next edge, or to the output after which a bit has
  // been missing too long.
  bool negative = fLastOutput < 0;
  int start = 0;
  for (int j = 0; j < produced; ++j) {
    int lastQuiet = std::min(produced, start + kMostSamplesWithoutBit - fSamplesSinceBit);
    while (j < lastQuiet && (outputs[j] < 0) == negative) ++j;
    if (j == produced) break;
    Advance(j - start);
    if ((outputs[j] < 0) != negative) {
      HandleEdge(times[j]);
      negative = !negative;
    }
    Advance(1);
    start = j + 1;
    if (fSamplesSinceBit > kMostSamplesWithoutBit) Reset();
  }
  Advance(produced - start);
  fLastOutput = outputs[produced - 1];
}

void LTCDecoder::HandleEdge(double time) {
  ULONGLONG interval = fSampleCounter - fEdgeSampleCounter;
  fEdgeSampleCounter = fSampleCounter;
  fLastEdgeTime = time;
  if (interval < kShortestInterval || interval > kLongestInterval) {
    Reset();
    return;
  }
  if (interval <= kLongestHalfCell && !fHalfCellPending) {
    fHalfCellPending = true;
    return;
  }
  fHalfCellPending = false;
  fSamplesSinceBit = 0;
  ShiftIn(interval < kShortestFullCell, time);
  if (fLocked) fRunningSampleCounter = fFramePosition;
}

void LTCDecoder::ShiftIn(bool bit, double time) {
  fOlder = (fOlder >> 1) | ((fNewest & 1) << 63);
  fNewest = (fNewest >> 1) | (ULONGLONG{bit} << 15);
  ++fBitsSinceSync;
  if (static_cast<std::uint16_t>(fNewest) == fSyncWord) {
    DecodeFrame(time);
  } else if (fLocked && fBitsSinceSync >= kBitsPerFrame) {
    Reset();
  }
}

void LTCDecoder::DecodeFrame(double time) {
  if (fBitsSinceSync != kBitsPerFrame) {
    // Not one frame after the last sync word (the signal began, or input went
    // missing inside a frame): the register may hold the start of one frame
    // and the end of another, a time of neither, and the last frame number
    // is not this frame's predecessor, so no rate can be told from it. This
    // sync word starts the count towards locking again.
    fLocked = false;
    fBitsSinceSync = 0;
    fLastFrameNumber = 0;
    fLastSyncTime = time;
    return;
  }
  ULONG frameUnits = Bits(fOlder, 0, 4), frameTens = Bits(fOlder, 8, 2);
  bool dropFrameBit = Bits(fOlder, 10, 1) != 0;
  ULONG secondUnits = Bits(fOlder, 16, 4), secondTens = Bits(fOlder, 24, 3);
  ULONG minuteUnits = Bits(fOlder, 32, 4), minuteTens = Bits(fOlder, 40, 3);
  ULONG hourUnits = Bits(fOlder, 48, 4), hourTens = Bits(fOlder, 56, 2);
  fTimecodeBcd = hourTens << 28 | hourUnits << 24 | minuteTens << 20 | minuteUnits << 16 | secondTens << 12 |
                 secondUnits << 8 | frameTens << 4 | frameUnits;
  fFrameDropFrame = dropFrameBit;

  ULONG hours = hourTens * 10 + hourUnits;
  ULONG seconds = secondTens * 10 + secondUnits;
  ULONG frame = frameTens * 10 + frameUnits;
  ULONGLONG frames = ULONGLONG{minuteUnits} * fFramesPerMinute +
                     (ULONGLONG{hours} * 6 + minuteTens) * fFramesPerTenMinutes +
                     ULONGLONG{seconds} * fFramesPerSecond + frame + 1;
  // Whole samples per frame would drift where a frame is not a whole number
  // of samples (29.97 at 48 kHz, 24 at 44.1 kHz): the position is rounded
  // down once, so turning it back into frames rounds up to the same count.
  fFramePosition = fRate1001 > 0 ? frames * fSampleRate * 1001 / static_cast<ULONGLONG>(fRate1001) : 0;

  if (dropFrameBit != fDropFrame) fFormatChanged = true;
  if (frame == 0 && fLastFrameNumber != 0) {
    fDetectedRate = fLastFrameNumber - (dropFrameBit ? 1 : 0) + 1;
    bool thirtyFamily = fDetectedRate == 30 || fDetectedRate == 29;
    bool twentyFourFamily = fDetectedRate == 24 || fDetectedRate == 25;
    if ((thirtyFamily && fWholeFramesPerSecond != 29 && fWholeFramesPerSecond != 30) ||
        (twentyFourFamily && fDetectedRate != fWholeFramesPerSecond)) {
      fFormatChanged = true;
    }
  }
  if (fLocked) {
    fFramePeriod = time - fLastSyncTime;
  } else {
    fLocked = true;
  }
  fBitsSinceSync = 0;
  fLastFrameNumber = static_cast<UCHAR>(frame);
  fLastSyncTime = time;
  ++fSyncCount;
}
