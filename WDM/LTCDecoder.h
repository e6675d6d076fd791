#pragma once
// Bit-level decoder of linear time code: a 20-tap low-pass over the samples,
// edges from sign changes, bi-phase mark cells into bits, and 80-bit frames
// found by their sync word. It locks after two sync words exactly one frame
// apart, reads only frames that follow one (so lets go when a sync word comes
// early), and tells the reader which frame ended where.

#include <cstdint>

#include "platform/base/WindowsTypes.h"

class LTCDecoder {
 public:
  static constexpr int kTaps = 20;
  static constexpr int kKeptSamples = kTaps - 1;

  LTCDecoder();

  // Sets the decoder's sample rate (recomputes samples per frame) and resets.
  void SetSampleRate(ULONG rate);
  // Clears locked and format-changed and resets.
  void Reconfigure(LONG rate1001, bool dropFrame, LONG rate100);
  void Reset();

  // Runs the filter and edge detection over `count` samples (the first
  // kKeptSamples continue the previous call) with their times in seconds;
  // `outputs` has room for count - kKeptSamples filter outputs.
  void Process(const std::int32_t* samples, const double* times, int count, std::int64_t* outputs);
  // The low-pass alone: count - kKeptSamples outputs, output j from samples j to j + kKeptSamples.
  static void Filter(const std::int32_t* samples, int count, std::int64_t* outputs);

  bool Locked() const { return fLocked; }
  bool FormatChanged() const { return fFormatChanged; }
  int DetectedRate() const { return fDetectedRate; }
  bool FrameDropFrameBit() const { return fFrameDropFrame; }
  double LastSyncTime() const { return fLastSyncTime; }
  double FramePeriod() const { return fFramePeriod; }
  // Decoder samples from midnight to the start of the frame after the last one decoded.
  ULONGLONG FramePosition() const { return fFramePosition; }
  ULONGLONG RunningSampleCounter() const { return fRunningSampleCounter; }
  LONG Rate1001() const { return fRate1001; }
  // Syncs found since construction; the reader sends a frame per new one.
  ULONGLONG SyncCount() const { return fSyncCount; }

 private:
  void Derive();
  void HandleEdge(double time);
  // The per-output counters move on by `samples` outputs.
  void Advance(int samples) {
    fSamplesSinceBit = static_cast<std::uint16_t>(fSamplesSinceBit + samples);
    fRunningSampleCounter += static_cast<ULONGLONG>(samples);
    fSampleCounter += static_cast<ULONGLONG>(samples);
  }
  void ShiftIn(bool bit, double time);
  void DecodeFrame(double time);

  std::uint16_t fSyncWord = 0xBFFC;
  ULONG fSampleRate = 48000;
  LONG fRate1001 = 30030;
  bool fDropFrame = false;
  LONG fRate100 = 3000;
  LONG fFramesPerSecond = 30;
  LONG fFramesPerMinute = 1800;
  LONG fFramesPerTenMinutes = 18000;
  LONG fWholeFramesPerSecond = 30;

  int fDetectedRate = 0;
  bool fFrameDropFrame = false;
  bool fLocked = false;
  bool fHalfCellPending = false;
  bool fFormatChanged = false;
  UCHAR fLastFrameNumber = 0;

  double fLastEdgeTime = 0;
  std::uint16_t fSamplesSinceBit = 0;
  double fLastSyncTime = 0;
  double fFramePeriod = 1.0 / 30;
  ULONGLONG fNewest = 0;
  ULONGLONG fOlder = 0;
  int fBitsSinceSync = 80;
  ULONGLONG fFramePosition = 0;
  ULONGLONG fRunningSampleCounter = 0;
  ULONGLONG fSampleCounter = 0;
  ULONGLONG fEdgeSampleCounter = 0;
  std::int64_t fLastOutput = 0;
  ULONG fTimecodeBcd = 0;
  ULONGLONG fSyncCount = 0;
};
