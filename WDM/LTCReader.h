#pragma once
// Decodes linear time code from one input channel of the engine and hands
// each frame, time-stamped on the performance-counter clock, to the attached
// time-code sink. It follows the rate and drop-frame state the signal shows,
// reports such changes, and keeps counting frames while the signal is lost
// (freewheel). Decoding runs in the engine's period under the reader's spin
// lock and allocates nothing there.

#include "WDM/AudioEngineClient.h"
#include "WDM/LTCDecoder.h"
#include "WDM/PoolAllocation.h"
#include "WDM/public/ClientRecords.h"
#include "platform/kernel/SpinLock.h"

// What the time-code sink receives, with its size as the length.
struct TimecodeFrame {
  ULONG rateCode;
  ULONG rate100Code;
  ULONGLONG time;
  ULONGLONG quarterDuration;
  UCHAR piece;
  ULONGLONG frameNumber;
};

inline constexpr ULONG kRateCodeUnknown = 4;
ULONG RateCodeOf(LONG rate1001);
ULONG Rate100CodeOf(LONG rate100);

class LTCReader {
 public:
  LTCReader();
  ~LTCReader();
  LTCReader(const LTCReader&) = delete;
  LTCReader& operator=(const LTCReader&) = delete;

  // False, with nothing changed, for a rate outside the listed ones.
  bool SetProperties(const SmpteProperties& properties);
  bool GetProperties(SmpteProperties* properties);
  void Configure(ULONG engineRate, ULONG inputChannels, ULONG framesPerPeriod, ULONG latencyFrames);
  // Decodes one period of planar engine input; true when the reported format changed.
  bool ProcessSamples(const std::int32_t* input, double periodTime);
  // The sink frames go to; none stops delivery.
  void SetSink(InputSink* sink);
  void SetCounterFrequency(ULONGLONG frequency) { fCounterFrequency = frequency; }

 private:
  void FormatDetection(bool* changed);
  ULONGLONG FrameNumberAt(ULONGLONG decoderSamples) const;
  void Send(ULONGLONG time, ULONGLONG quarter, ULONGLONG frameNumber);
  void RememberInFamily(LONG rate1001);

  double fLatency = 0;
  double fLastSyncSent = 0;
  LTCDecoder fDecoder;
  LONG fInputChannel = -1;
  LONG fInputChannels = 0;
  ULONG fEngineRate = 44100;
  ULONG fDecimation = 1;
  ULONG fFramesPerPeriod = 32;
  LONG fRate24Family = 24024;
  LONG fRate30Family = 30030;
  ULONG fDecimatedFrames = 32;
  bool fFreewheelEnabled = false;
  bool fFreewheeling = false;
  ULONGLONG fLastFrameSent = 0;
  bool fLockedBefore = false;
  ULONG fFreewheelStopCount = 0;
  ULONG fLastStopCount = 0;
  bool fAutoDetect = false;
  bool fReportedDropFrame = false;
  LONG fReportedRate1001 = 30030;
  LONG fRate1001 = 30030;
  LONG fRate100 = 3000;
  bool fDropFrame = false;
  InputSink* fSink = nullptr;
  KSPIN_LOCK fLock = 0;
  ULONGLONG fCounterFrequency = 0;
  // The history: the kept samples of the previous period, then this one's.
  std::int32_t* fSamples = nullptr;
  double* fTimes = nullptr;
  std::int64_t* fOutputs = nullptr;
  int fCapacity = 0;
  int fCount = 0;
};
