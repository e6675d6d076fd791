/*
 * Turns one input channel into numbered, time-stamped frames for the sink. Configure sizes the
 * history and sets the decoder's rate; each ProcessSamples call then adds a period behind the kept
 * tail, runs the decoder, updates the freewheel state, lets FormatDetection adopt another rate,
 * and sends at most one frame. Methods called from outside take fLock, while the private helpers
 * count on their caller holding it. Decoding waits until a sink, a channel within range and the
 * buffers are all there.
 */
#include "WDM/LTCReader.h"

#include <algorithm>
#include <cmath>

#include "WDM/KernelLocks.h"

namespace {

bool IsListedRate1001(LONG rate) {
  return rate == 24000 || rate == 24024 || rate == 25025 || rate == 30000 || rate == 30030;
}
bool IsListedRate100(LONG rate) { return rate == 2400 || rate == 2500 || rate == 2997 || rate == 3000; }

// Frames per 1001 seconds by rate code.
constexpr ULONGLONG kFramesPer1001Seconds[] = {24024, 25025, 30000, 30030, 0, 24000};

// The negated test sends NaN to 0 along with negative times, and the upper limit saturates,
// because converting a double outside the integer's range is undefined.
ULONGLONG ToTicks(double ticks) {
  if (!(ticks > 0)) return 0;
  if (ticks >= 18446744073709551615.0) return ~0ull;
  return static_cast<ULONGLONG>(ticks);
}

}  // namespace

// These codes also index kFramesPer1001Seconds, so both must keep the same order; the unknown code
// 4 meets the 0 entry there.
ULONG RateCodeOf(LONG rate1001) {
  switch (rate1001) {
    case 24024:
      return 0;
    case 25025:
      return 1;
    case 30000:
      return 2;
    case 30030:
      return 3;
    case 24000:
      return 5;
    default:
      return kRateCodeUnknown;
  }
}

ULONG Rate100CodeOf(LONG rate100) {
  switch (rate100) {
    case 2400:
      return 0;
    case 2500:
      return 1;
    case 2997:
      return 2;
    case 3000:
      return 3;
    default:
      return kRateCodeUnknown;
  }
}

LTCReader::LTCReader() { KeInitializeSpinLock(&fLock); }

LTCReader::~LTCReader() {
  delete[] fSamples;
  delete[] fTimes;
  delete[] fOutputs;
}

// The decoder counts 24 or 30 frames a second but cannot tell 24000 from 24024 or 30000 from
// 30030. The last rate used in each family settles it: after 30000, then 25025, a detected 30
// returns to 30000.
void LTCReader::RememberInFamily(LONG rate1001) {
  if (rate1001 == 24000 || rate1001 == 24024) fRate24Family = rate1001;
  if (rate1001 == 30000 || rate1001 == 30030) fRate30Family = rate1001;
}

bool LTCReader::SetProperties(const SmpteProperties& properties) {
  if (!IsListedRate100(properties.frameRateTimes100) || !IsListedRate1001(properties.frameRateTimes1001)) return false;
  SpinLockHolder holder(&fLock);
  fInputChannel = properties.inputChannel;
  fRate100 = properties.frameRateTimes100;
  // Working and reported values are set together, so FormatDetection does not report the caller's
  // own choice back as a change.
  fRate1001 = fReportedRate1001 = properties.frameRateTimes1001;
  fDropFrame = fReportedDropFrame = properties.dropFrame != 0;
  fFreewheelEnabled = properties.freewheel != 0;
  fFreewheelStopCount = static_cast<ULONG>(properties.freewheelStopCount);
  fAutoDetect = properties.autoDetect != 0;
  RememberInFamily(fRate1001);
  fDecoder.Reconfigure(fRate1001, fDropFrame, fRate100);
  fFreewheeling = false;
  return true;
}

bool LTCReader::GetProperties(SmpteProperties* properties) {
  SpinLockHolder holder(&fLock);
  properties->inputChannel = fInputChannel;
  properties->frameRateTimes100 = fRate100;
  properties->frameRateTimes1001 = fReportedRate1001;
  properties->dropFrame = fReportedDropFrame;
  properties->freewheel = fFreewheelEnabled;
  properties->freewheelStopCount = static_cast<std::int32_t>(fFreewheelStopCount);
  properties->autoDetect = fAutoDetect;
  return true;
}

// Sized here, outside the period, so decoding never allocates.
void LTCReader::Configure(ULONG engineRate, ULONG inputChannels, ULONG framesPerPeriod, ULONG latencyFrames) {
  SpinLockHolder holder(&fLock);
  fInputChannels = static_cast<LONG>(inputChannels);
  fEngineRate = engineRate ? engineRate : 48000;
  fFramesPerPeriod = framesPerPeriod;
  // Keeps the decoder at 48 kHz or below for engine rates up to 192 kHz, as its edge limits are
  // fixed sample counts: 192000 / 4 and 96000 / 2 both give 48000.
  fDecimation = fEngineRate > 96000 ? 4 : fEngineRate > 48000 ? 2 : 1;
  fDecimatedFrames = fFramesPerPeriod / fDecimation;
  fDecoder.SetSampleRate(fEngineRate / fDecimation);
  int needed = static_cast<int>(fDecimatedFrames) + LTCDecoder::kKeptSamples;
  // Buffers only grow. If one allocation fails the capacity becomes 0, which stops ProcessSamples,
  // and the next larger Configure or the destructor frees the others.
  if (needed > fCapacity) {
    delete[] fSamples;
    delete[] fTimes;
    delete[] fOutputs;
    fSamples = new (std::nothrow) std::int32_t[needed];
    fTimes = new (std::nothrow) double[needed];
    fOutputs = new (std::nothrow) std::int64_t[needed];
    fCapacity = fSamples && fTimes && fOutputs ? needed : 0;
  }
  // The old history may be at another rate, or gone with its buffer, so filtering starts afresh.
  fCount = 0;
  fLatency = static_cast<double>(latencyFrames) / fEngineRate;
  fDecoder.Reconfigure(fRate1001, fDropFrame, fRate100);
}

void LTCReader::SetSink(InputSink* sink) {
  SpinLockHolder holder(&fLock);
  fSink = sink;
}

// Undoes the decoder's rounding down: at 48 kHz and rate 30000 one frame is 1601.6 samples, held
// as 1601, and 1601 * 30000 / 48048000 is just under 1, which rounds up to 1.
ULONGLONG LTCReader::FrameNumberAt(ULONGLONG decoderSamples) const {
  ULONGLONG frames = kFramesPer1001Seconds[RateCodeOf(fRate1001)];
  ULONGLONG divisor = ULONGLONG{fEngineRate} * 1001;
  // Whole frames rounded up, without the product overflowing for a day's samples.
  ULONGLONG scaled = decoderSamples * fDecimation;
  return (scaled / divisor) * frames + ((scaled % divisor) * frames + divisor - 1) / divisor;
}

// Needs fSink set, which ProcessSamples checks first. The number is remembered so that
// freewheeling does not send it twice.
void LTCReader::Send(ULONGLONG time, ULONGLONG quarter, ULONGLONG frameNumber) {
  TimecodeFrame frame{RateCodeOf(fRate1001), Rate100CodeOf(fRate100), time, quarter, 0, frameNumber};
  fSink->DataReceived(&frame, sizeof frame);
  fLastFrameSent = frameNumber;
}

bool LTCReader::ProcessSamples(const std::int32_t* input, double periodTime) {
  SpinLockHolder holder(&fLock);
  if (!fSink || fInputChannel < 0 || fInputChannel >= fInputChannels || fCapacity == 0) return false;

  // Locals, not members, in the loops: a store to the history could alias a
  // member, and the compiler would read the member back for every sample.
  int kept = fCount < LTCDecoder::kKeptSamples ? fCount : LTCDecoder::kKeptSamples;
  // The filter needs the last 19 samples to carry on across the period border; their times move
  // with them.
  std::copy(fSamples + (fCount - kept), fSamples + fCount, fSamples);
  std::copy(fTimes + (fCount - kept), fTimes + fCount, fTimes);
  // Planar input: with 32 frames per period, channel 2 starts at sample 64.
  const std::int32_t* channel = input + static_cast<std::size_t>(fInputChannel) * fFramesPerPeriod;
  const ULONG decimation = fDecimation;
  const double step = static_cast<double>(decimation) / fEngineRate;
  // Rounding up can ask for one sample more than Configure made room for; the cap keeps the writes
  // inside the buffers.
  const int taken = std::min(static_cast<int>((fFramesPerPeriod + decimation - 1) / decimation), fCapacity - kept);
  std::int32_t* samples = fSamples + kept;
  double* times = fTimes + kept;
  for (int i = 0; i < taken; ++i) {
    samples[i] = channel[static_cast<std::size_t>(i) * decimation] >> 8;
    times[i] = periodTime + step * i;
  }
  fCount = kept + taken;
  fDecoder.Process(fSamples, fTimes, fCount, fOutputs);

  bool locked = fDecoder.Locked();
  // Gaining lock arms freewheeling. Losing it disarms only when freewheel is off, and a stop count
  // that differs from the last period's disarms while unlocked.
  if (locked && !fLockedBefore) fFreewheeling = true;
  if (!locked && fLockedBefore && !fFreewheelEnabled) fFreewheeling = false;
  if (fFreewheelStopCount != fLastStopCount && fFreewheelEnabled && !locked) fFreewheeling = false;
  fLastStopCount = fFreewheelStopCount;
  fLockedBefore = locked;

  bool changed = false;
  FormatDetection(&changed);

  double frequency = static_cast<double>(fCounterFrequency);
  // Lock is asked for again because FormatDetection may have reconfigured the decoder, which drops
  // it. The sync time tells a new frame from one already sent.
  if (fDecoder.Locked() && fDecoder.LastSyncTime() != fLastSyncSent) {
    // A quarter of a frame in counter ticks: at 10 MHz and rate 30030, 10000000 * 1001 / 120120
    // gives 83333.
    ULONGLONG quarter =
        fDecoder.Rate1001() > 0 ? ToTicks(frequency * 1001 / (static_cast<double>(fDecoder.Rate1001()) * 4)) : 0;
    Send(ToTicks((fDecoder.LastSyncTime() - fLatency) * frequency), quarter, FrameNumberAt(fDecoder.FramePosition()));
    fLastSyncSent = fDecoder.LastSyncTime();
  } else if (fFreewheelEnabled && !fDecoder.Locked() && fFreewheeling) {
    // The running counter advances without lock, so the number goes on rising. At 48 kHz and rate
    // 30030 it changes every 1600 samples, and periods in between send nothing.
    ULONGLONG frameNumber = FrameNumberAt(fDecoder.RunningSampleCounter());
    if (frameNumber != fLastFrameSent) {
      Send(ToTicks(periodTime * frequency), ToTicks(frequency * fDecoder.FramePeriod() / 4), frameNumber);
    }
  }
  return changed;
}

// Adopts a detected rate first and reports it later: Reconfigure drops the lock, so the report
// waits until the decoder has locked at the new rate. Adopting does not depend on fAutoDetect;
// reporting does.
void LTCReader::FormatDetection(bool* changed) {
  int detected = fDecoder.DetectedRate();
  if (fDecoder.FormatChanged() && detected != 0) {
    RememberInFamily(fDecoder.Rate1001());
    if (detected == 24) {
      fRate1001 = fRate24Family;
      fRate100 = 2400;
    } else if (detected == 25) {
      fRate1001 = 25025;
      fRate100 = 2500;
    } else {
      fRate1001 = fRate30Family;
      fRate100 = fDecoder.FrameDropFrameBit() ? 2997 : 3000;
    }
    fDropFrame = fDecoder.FrameDropFrameBit();
    fDecoder.Reconfigure(fRate1001, fDropFrame, fRate100);
  }
  if (!fDecoder.Locked() || !fAutoDetect) return;
  // A differing drop-frame flag alone counts only at the 30 family's rates.
  if (fRate1001 != fReportedRate1001 || (fDropFrame != fReportedDropFrame && fRate1001 >= 30000)) {
    fReportedRate1001 = fRate1001;
    fReportedDropFrame = fDropFrame;
    *changed = true;
  }
}
