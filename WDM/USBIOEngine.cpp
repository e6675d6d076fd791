#include "WDM/USBIOEngine.h"

#include <algorithm>
#include <cstring>

#include "WDM/DebugLog.h"
#include "WDM/PerformanceCounter.h"
#include "WDM/SampleFormats.h"
#include "WDM/USBSyncPoint.h"
#include "platform/kernel/Clock.h"

namespace {

constexpr ULONG kPeriodBufferChannels = 128;
// Between looks at the input the wait stalls briefly, so a clock that moves
// only with the processor's stalls moves on while the engine waits.
constexpr ULONG kInputPollMicroseconds = 1;

// Whether the chase, having written up to `written`, has yet to bring in the
// ring's bytes up to `periodEnd`. Both are taken around the ring, so a period
// that runs past the ring's end is measured against a chase on either side of
// that end; the chase is never more than half a ring ahead of the engine, so a
// distance beyond that means it has passed the period's end.
bool PeriodIncomplete(ULONG periodEnd, ULONG written, ULONG ringBytes) {
  const ULONG missing = (periodEnd + ringBytes - written) % ringBytes;
  return missing > 0 && missing < ringBytes / 2;
}

std::int32_t* AllocatePeriodBuffer(ULONG frames) {
  const SIZE_T bytes = std::max<SIZE_T>(SIZE_T(frames) * kPeriodBufferChannels * sizeof(std::int32_t), 4);
  auto* buffer = static_cast<std::int32_t*>(ExAllocatePool2(POOL_FLAG_NON_PAGED, bytes, kQuvoPoolTag));
  if (buffer) std::memset(buffer, 0, bytes);
  return buffer;
}

void FreePeriodBuffer(std::int32_t*& buffer) {
  if (buffer) ExFreePoolWithTag(std::exchange(buffer, nullptr), kQuvoPoolTag);
}

}  // namespace

USBAudioEngine::IOEngine::IOEngine(USBAudioEngine& engine, USBProvider& provider,
                                   const AudioEngineProperties& properties)
    : fEngine(engine),
      fProvider(provider),
      fProperties(properties),
      fFrequency(platform::kernel::kPerformanceFrequency) {}

USBAudioEngine::IOEngine::~IOEngine() { FreeBuffers(); }

bool USBAudioEngine::IOEngine::StartStream() {
  fTiming = {};
  fInputPosition = 0;
  fOutputPosition = 0;
  fState = kSynchronising;
  fStream = fProvider.StartIsoc(ULONG(fProperties.fComputerInNumCh), ULONG(fProperties.fComputerOutNumCh),
                                ULONG(fProperties.fCurrentSamplingRate));
  if (!fStream) {
    QUVO_LOG("can't run IO Thread Proc because IOStream is NULL\n");
    return false;
  }
  fStream->GetBuffers(&fInputRing, &fStagingRing, &fInputRingBytes);
  fChannels = ULONG(fProperties.fComputerInNumCh);
  // Channel counts that are not multiples of four are transposed in whole
  // groups and packed channel by channel, so every channel streams.
  fAlignedChannels = (fChannels + 3) & ~3u;
  fFrames = ULONG(fProperties.fSampleFramesPerCallback);
  fBytesPerPeriod = 3 * fFrames * fChannels;
  QUVO_LOG("numCh %u, totalSamplesPerCallback %d. ioBytesPerClientCB %d\n", fChannels, fFrames * fChannels,
           fBytesPerPeriod);
  QUVO_LOG("client buffer samples %ld, safety offset %ld, min patch through %ld\n", long(fFrames),
           long(fProperties.fInSafetyOffset),
           long(3 * fFrames + fProperties.fInSafetyOffset + fProperties.fOutSafetyOffset));
  fConversion = AllocatePeriodBuffer(fFrames);
  fClientInput = AllocatePeriodBuffer(fFrames);
  fMix = AllocatePeriodBuffer(fFrames);
  if (!fConversion || !fClientInput || !fMix || fAlignedChannels > kPeriodBufferChannels) {
    FreeBuffers();
    return false;
  }
  return true;
}

void USBAudioEngine::IOEngine::StopStream() {
  fProvider.StopIsoc();
  fStream = nullptr;
  FreeBuffers();
}

void USBAudioEngine::IOEngine::FreeBuffers() {
  FreePeriodBuffer(fConversion);
  FreePeriodBuffer(fClientInput);
  FreePeriodBuffer(fMix);
}

void USBAudioEngine::IOEngine::Sync(LONGLONG now) {
  if (fState != kSynchronising || !fStream) return;
  if (fStream->Chase(true) == 0) {
    // The chain has ended (an input request failed, or the chase fell too far
    // behind) before the first pass: no pass will come, so audio restarts
    // instead of waiting for one.
    QUVO_LOG("chase error pc %llu while synchronising\n", static_cast<unsigned long long>(PerformanceCounterNow()));
    Restart();
    return;
  }
  // The input is taken up again only once it comes as the bus runs: joined
  // while the bus catches up after a stall, or while the interface sends
  // none, every period would wait for it in vain.
  if (now - fStream->InputReachedTime() > fFrequency / 1000) return;
  const LONGLONG inputStart = fStream->GetOutputTiming(&fTiming);
  const USBSyncShape shape{fFrequency,     fProperties.fCurrentSamplingRate, fChannels,
                           fFrames,        fProperties.fInSafetyOffset,      fProperties.fOutSafetyOffset,
                           fInputRingBytes};
  std::optional<USBSyncPoint> point = PlaceSyncPoint(fTiming, inputStart, now, shape);
  if (!point) return;
  const LONGLONG firstNotRun = FirstPeriodNotRun();
  std::optional<ULONG> passedOver;
  if (fRanOnStream && fProperties.fEnableHWAudioInterrupts == 0) {
    // The periods gone by whose input came after all run at once, late.
    passedOver = MoveOntoPeriodGrid(*point, fEngineFrames, fTiming.bytesUsed, shape);
    if (passedOver) *passedOver -= MoveBackOverWholeInput(*point, *passedOver, fTiming.bytesUsed, shape);
  } else if (fRanOnStream && point->engineFrames >= fEngineFrames) {
    // Paced by the interface's signal, the periods follow it: its phase may
    // have moved while the engine did not run (the interface's input stopped).
    passedOver = ULONG((point->engineFrames - fEngineFrames + fFrames / 2) / fFrames);
  }
  fEngineFrames = point->engineFrames;
  fOutputPosition = point->outputPosition;
  fInputPosition = point->inputPosition;
  QUVO_LOG("sync out %lld (%lld us to the pass, %ld bytes used) in %lld: output %ld, input %ld\n",
           fTiming.passStartTime, (fTiming.passStartTime - now) * 1000000 / fFrequency, long(fTiming.bytesUsed),
           inputStart, long(fOutputPosition), long(fInputPosition));
  fNextWake = TimeOfEngineFrame(fEngineFrames);
  if (!point->aligned) {
    // A failed synchronisation restarts audio as a chase error does instead
    // of leaving it silent until the engine is stopped.
    QUVO_LOG("BUFFER SYNC FAIL! %d %d, %d %d\n", fOutputPosition, fTiming.bytesUsed, fInputPosition, fInputRingBytes);
    Restart();
    return;
  }
  fState = kRunning;
  // The periods whose time went by since the last one run: on this stream,
  // those of its grid; after a restart, those of the time the restart took.
  ULONG lost = passedOver.value_or(0);
  if (!passedOver && firstNotRun != 0 && PeriodTicks() > 0) {
    lost = ULONG(std::max<LONGLONG>(0, (fNextWake - firstNotRun + PeriodTicks() / 2) / PeriodTicks()));
  }
  if (lost > 0) QUVO_LOG("%lu periods passed over\n", static_cast<unsigned long>(lost));
  fEngine.SkipClientPeriods(static_cast<ULONGLONG>(now), lost);
  fRanOnStream = true;
}

LONGLONG USBAudioEngine::IOEngine::TimeOfEngineFrame(LONGLONG frames) const {
  return fTiming.passStartTime + (frames - fTiming.totalFramesAtPassStart) * fTiming.ticksPerMillionFrames / 1000000;
}

LONGLONG USBAudioEngine::IOEngine::PeriodTicks() const {
  return LONGLONG(fFrames) * fTiming.ticksPerMillionFrames / 1000000;
}

bool USBAudioEngine::IOEngine::PeriodDue(LONGLONG now) const { return now >= fNextWake - PeriodTicks() / 2; }

LONGLONG USBAudioEngine::IOEngine::InputSafetyTicks() const {
  return LONGLONG(fProperties.fInSafetyOffset) * fTiming.ticksPerMillionFrames / 1000000;
}

bool USBAudioEngine::IOEngine::PeriodOverdue(LONGLONG now) const {
  return now >= fNextWake - std::min(InputSafetyTicks(), PeriodTicks() / 4);
}

bool USBAudioEngine::IOEngine::InputNearlyIn(LONGLONG now) const {
  return now >= fNextWake - InputSafetyTicks() - PeriodTicks() / 8;
}

ULONG USBAudioEngine::IOEngine::OutputFramesTaken(LONGLONG now) const {
  const std::optional<LONGLONG> taken = fStream->OutputFramesTakenBy(now);
  const LONGLONG first = OutputFrame();
  if (!taken || *taken <= first) return 0;
  return ULONG(std::min<LONGLONG>(*taken - first, fFrames));
}

ULONG USBAudioEngine::IOEngine::PlayingByte(LONGLONG now) const {
  const LONGLONG frameBytes = 3 * LONGLONG(fChannels);
  const LONGLONG framesToPass = fProperties.fCurrentSamplingRate * (fTiming.passStartTime - now) / fFrequency;
  const LONGLONG byte = (LONGLONG(fTiming.bytesUsed) - frameBytes * framesToPass) % LONGLONG(fTiming.bytesUsed);
  return ULONG(byte < 0 ? byte + fTiming.bytesUsed : byte);
}

void USBAudioEngine::IOEngine::LeaveRunning() {
  fState = kSynchronising;
  const ULONG used = fTiming.bytesUsed;
  if (used == 0 || fOutputPosition >= used) return;
  const ULONG playing = PlayingByte(PerformanceCounterNow());
  // What the engine wrote ahead of the interface is at most two periods and the output's safety.
  const ULONG ahead = (fOutputPosition + used - playing) % used;
  if (ahead <= 3 * fChannels * (2 * fFrames + ULONG(fProperties.fOutSafetyOffset))) {
    SilenceOutput(fOutputPosition, playing);
  } else {
    // The interface has passed all the engine wrote: none of the pass is the clients'.
    std::memset(fStagingRing, 0, used);
  }
}

void USBAudioEngine::IOEngine::SilenceOutput(ULONG from, ULONG to) {
  const ULONG used = fTiming.bytesUsed;
  if (from >= used || to >= used) return;
  if (to >= from) {
    std::memset(fStagingRing + from, 0, to - from);
  } else {
    std::memset(fStagingRing + from, 0, used - from);
    std::memset(fStagingRing, 0, to);
  }
}

void USBAudioEngine::IOEngine::Restart() {
  fState = kStopped;
  fEngine.QueueWorkThreadAction(kActionRestartAudio);
}

bool USBAudioEngine::IOEngine::Step(LONGLONG time) {
  if (fState != kRunning) return false;
  fStream->GetOutputTiming(&fTiming);
  fEngine.RunPeriod(static_cast<ULONGLONG>(time), fMix, *this);
  // The clients add the next period to this buffer: cleared after a lost
  // period too, or the first after it plays two periods summed.
  std::memset(fMix, 0, std::size_t(fFrames) * kPeriodBufferChannels * sizeof(std::int32_t));
  // Its input handed over or lost, the period is over: the next follows on the grid.
  fEngineFrames += fFrames;
  fNextWake = TimeOfEngineFrame(fEngineFrames);
  return fState == kRunning;
}

// Runs under the engine's client spin lock, between the clients' output and input callbacks.
ExchangedPeriod USBAudioEngine::IOEngine::Exchange(std::int32_t* mix) {
  PlanarToInterleaved(fConversion, mix, fFrames, fAlignedChannels);
  // The frames the bus has taken already get silence instead: written there,
  // the period's output would go out a pass later, where it is not its turn.
  const ULONG taken = OutputFramesTaken(PerformanceCounterNow());
  std::memset(fConversion, 0, std::size_t(taken) * fAlignedChannels * sizeof(std::int32_t));
  if (!WriteOutput()) return {};
  const bool outputLate = taken > 0;
  if (!WaitForInput() || !ReadInput()) return {nullptr, outputLate};
  InterleavedToPlanar(fClientInput, fConversion, fFrames, fAlignedChannels);
  // The sync point places the input of the period at engine frame n a period
  // and the input's safety offset before n, on the bus's clock.
  const LONGLONG began = TimeOfEngineFrame(fEngineFrames - fFrames - fProperties.fInSafetyOffset);
  return {fClientInput, outputLate, began};
}

bool USBAudioEngine::IOEngine::WriteOutput() {
  const ULONG used = fTiming.bytesUsed;
  if (used < fOutputPosition) {
    QUVO_LOG("out wrap error %d %d (%d samps %d), synchronising again\n", fOutputPosition, used, fBytesPerPeriod,
             fFrames * fChannels);
    LeaveRunning();
    return false;
  }
  // Frame by frame when the conversion buffer's frames are wider than the wire's.
  ULONG position = fOutputPosition;
  for (ULONG frame = 0; frame < fFrames; ++frame) {
    const std::int32_t* source = fConversion + std::size_t(frame) * fAlignedChannels;
    const ULONG room = used - position;
    const ULONG samplesBeforeEnd = std::min(fChannels, room / 3);
    source = PackUSBSamples(fStagingRing + position, source, samplesBeforeEnd);
    position += 3 * samplesBeforeEnd;
    if (samplesBeforeEnd < fChannels) {
      PackUSBSamples(fStagingRing, source, fChannels - samplesBeforeEnd);
      position = 3 * (fChannels - samplesBeforeEnd);
    }
    if (position >= used) position -= used;
  }
  fOutputPosition = position;
  return true;
}

bool USBAudioEngine::IOEngine::WaitForInput() {
  // The millisecond of patience counts from the wait's start at the earliest:
  // progress last seen in the previous period would otherwise leave none when
  // the interface paused between periods.
  const LONGLONG waitStart = PerformanceCounterNow();
  const ULONG periodEnd = (fInputPosition + fBytesPerPeriod) % fInputRingBytes;
  for (;;) {
    const unsigned rejoins = fStream->Rejoins();
    const LONGLONG progress = fStream->Chase(true);
    if (fStream->Rejoins() != rejoins) {
      // The chase has joined the chain again where the bus is (its packets
      // came in a burst, this thread was held up inside a period, or the
      // interface sent nothing for a while): the input ring starts afresh,
      // and the engine takes the stream up again there.
      QUVO_LOG("chase fell behind pc %llu, synchronising again\n",
               static_cast<unsigned long long>(PerformanceCounterNow()));
      LeaveRunning();
      return false;
    }
    const bool incomplete = PeriodIncomplete(periodEnd, fStream->InputWritePosition(), fInputRingBytes);
    if (progress == 0) {
      // The chain of requests has ended: only a new stream brings input again.
      QUVO_LOG("chase error pc %llu\n", static_cast<unsigned long long>(PerformanceCounterNow()));
      Restart();
      return false;
    }
    if (incomplete && PerformanceCounterNow() > std::max(progress, waitStart) + fFrequency / 1000) {
      // The stream still runs: the engine takes it up again where it is once
      // the bus delivers, at the cost of the periods the wait lost.
      QUVO_LOG("chase error pc %llu, synchronising again\n", static_cast<unsigned long long>(PerformanceCounterNow()));
      LeaveRunning();
      return false;
    }
    if (!incomplete) return true;
    KeStallExecutionProcessor(kInputPollMicroseconds);
  }
}

bool USBAudioEngine::IOEngine::ReadInput() {
  if (fInputRingBytes < fInputPosition) {
    QUVO_LOG("in wrap error, synchronising again\n");
    LeaveRunning();
    return false;
  }
  ULONG position = fInputPosition;
  for (ULONG frame = 0; frame < fFrames; ++frame) {
    std::int32_t* destination = fConversion + std::size_t(frame) * fAlignedChannels;
    const ULONG samplesBeforeEnd = std::min(fChannels, (fInputRingBytes - position) / 3);
    destination = UnpackUSBSamples(destination, fInputRing + position, samplesBeforeEnd);
    position += 3 * samplesBeforeEnd;
    if (samplesBeforeEnd < fChannels) {
      UnpackUSBSamples(destination, fInputRing, fChannels - samplesBeforeEnd);
      position = 3 * (fChannels - samplesBeforeEnd);
    }
    if (position >= fInputRingBytes) position -= fInputRingBytes;
  }
  fInputPosition = position;
  return true;
}
