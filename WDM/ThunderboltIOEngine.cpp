#include "WDM/ThunderboltIOEngine.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "WDM/DebugLog.h"
#include "WDM/SampleFormats.h"
#include "WDM/ThunderboltAudioEngine.h"

namespace {

constexpr ULONG kPeriodBufferChannels = 128;

ULONG AlignedToFour(LONG channels) { return (static_cast<ULONG>(channels) + 3) & ~3u; }

std::int32_t* AllocatePeriodBuffer(ULONG frames) {
  SIZE_T bytes = std::max<SIZE_T>(SIZE_T(frames) * kPeriodBufferChannels * sizeof(std::int32_t), 4);
  return static_cast<std::int32_t*>(ExAllocatePool2(POOL_FLAG_NON_PAGED, bytes, kQuvoPoolTag));
}

void FreePeriodBuffer(std::int32_t*& buffer) {
  if (buffer) ExFreePoolWithTag(std::exchange(buffer, nullptr), kQuvoPoolTag);
}

}  // namespace

ThunderboltIOEngine::ThunderboltIOEngine(ThunderboltAudioEngine& engine, ThunderboltAudioDMA& dma,
                                         const AudioEngineProperties& properties)
    : fEngine(engine), fDMA(dma), fProperties(properties) {}

ThunderboltIOEngine::~ThunderboltIOEngine() { FreeBuffers(); }

bool ThunderboltIOEngine::Prepare() {
  ThunderboltDMABuffers buffers{};
  if (!fDMA.GetDMABuffers(&buffers) || !buffers.input || !buffers.output) return false;
  fInputRing = static_cast<std::uint32_t*>(buffers.input);
  fOutputRing = static_cast<std::uint32_t*>(buffers.output);
  fHistory = buffers.timeStamps;
  fAlignedOutChannels = AlignedToFour(fProperties.fComputerOutCalcCh);
  fAlignedInChannels = AlignedToFour(fProperties.fComputerInCalcCh);
  fRingFrames = RingFramesFor(fProperties.fCurrentSamplingRate);
  fInputStride = static_cast<ULONG>(fProperties.fComputerInNumCh) + kTimeStampWords;
  fFrames = static_cast<ULONG>(fProperties.fSampleFramesPerCallback);
  QUVO_LOG(
      "freq %lld, sr %d, numInCalcCh %u, dmaInCh %u, fIOAlignedInCh %u, numOutCalcCh %u,  dmaOutCh %u, "
      "alingedOutCh %d\n",
      platform::kernel::kPerformanceFrequency, fProperties.fCurrentSamplingRate, fProperties.fComputerInCalcCh,
      fProperties.fComputerInNumCh, fAlignedInChannels, fProperties.fComputerOutCalcCh, fProperties.fComputerOutNumCh,
      fAlignedOutChannels);
  // Groups of four channels are written and read whole, so they must lie
  // inside a frame, and the rings inside the buffers the provider has.
  const std::uint64_t outputBytes = std::uint64_t(fRingFrames) * ULONG(fProperties.fComputerOutNumCh) * 4;
  const std::uint64_t inputBytes = std::uint64_t(fRingFrames) * fInputStride * 4;
  if (fAlignedOutChannels > ULONG(fProperties.fComputerOutNumCh) ||
      fAlignedInChannels > ULONG(fProperties.fComputerInNumCh) || outputBytes > fDMA.OutputBytes() ||
      inputBytes > fDMA.InputBytes() || fFrames == 0 || fFrames > fRingFrames) {
    QUVO_LOG("ThunderboltAudioEngine channel layout does not fit the DMA rings\n");
    return false;
  }
  fConversion = AllocatePeriodBuffer(fFrames);
  fClientInput = AllocatePeriodBuffer(fFrames);
  fMix = AllocatePeriodBuffer(fFrames);
  if (!fConversion || !fClientInput || !fMix) {
    FreeBuffers();
    return false;
  }
  // The provider clears the rings before it starts the device, so 0 is the
  // stamp of a pass not yet begun. The device may have begun its first pass
  // already (it starts as soon as audio DMA does): that pass is new all the
  // same, and waiting for the next one would lose a ring's time of periods.
  fLastZeroTimeStamp = 0;
  fInputPosition = 0;
  fOutputPosition = 0;
  fSynchronising = true;
  return true;
}

ThunderboltDMAFormat ThunderboltIOEngine::DMAFormat() const {
  return {static_cast<ULONG>(fProperties.fComputerInNumCh), static_cast<ULONG>(fProperties.fComputerOutNumCh),
          fProperties.fCurrentSamplingRate};
}

void ThunderboltIOEngine::FreeBuffers() {
  FreePeriodBuffer(fConversion);
  FreePeriodBuffer(fClientInput);
  FreePeriodBuffer(fMix);
}

ULONG ThunderboltIOEngine::ZeroTimeStamp() const { return std::atomic_ref(fInputRing[0]).load(); }

std::uint32_t ThunderboltIOEngine::StampOf(ULONG frame) const {
  return std::atomic_ref(fInputRing[std::size_t(frame % fRingFrames) * fInputStride]).load();
}

bool ThunderboltIOEngine::FindWriteFrame(ULONG* frame) const {
  std::uint32_t previous = std::atomic_ref(fInputRing[0]).load();
  for (ULONG i = 1; i < fRingFrames; ++i) {
    std::uint32_t stamp = std::atomic_ref(fInputRing[std::size_t(i) * fInputStride]).load();
    if (stamp == 0 || static_cast<std::int32_t>(stamp - previous) < 0) {
      *frame = i;
      return true;
    }
    previous = stamp;
  }
  return false;
}

void ThunderboltIOEngine::PlaceAround(ULONG writeFrame, std::uint32_t zeroStamp) {
  const ULONG inSafety = static_cast<ULONG>(fProperties.fInSafetyOffset);
  const ULONG outSafety = static_cast<ULONG>(fProperties.fOutSafetyOffset);
  fInputPosition = writeFrame >= inSafety ? writeFrame - inSafety : writeFrame + fRingFrames - inSafety;
  fOutputPosition = (writeFrame + outSafety + fFrames) % fRingFrames;
  fStamps.Anchor(zeroStamp, LONGLONG(writeFrame) - LONGLONG(inSafety), ULONG(fProperties.fCurrentSamplingRate),
                 fRingFrames);
}

bool ThunderboltIOEngine::DeviceWroteNextPeriod() const { return DeviceReached(LONGLONG(fFrames) - 1); }

bool ThunderboltIOEngine::DeviceWrotePastNextPeriod() const { return DeviceReached(LONGLONG(fFrames)); }

bool ThunderboltIOEngine::DeviceReached(LONGLONG ahead) const {
  return fStamps.Reached(StampOf(ULONG(fInputPosition + ahead)), ahead);
}

bool ThunderboltIOEngine::NextInputWhole() const {
  const ULONG margin = ULONG(fProperties.fCurrentSamplingRate) * kOverwriteMarginMs / 1000;
  return !DeviceReached(LONGLONG(fRingFrames) - LONGLONG(margin));
}

ULONG ThunderboltIOEngine::OutputFramesTaken() const {
  // The output lies a fixed distance past the input, both moving a period a step.
  const LONGLONG first = LONGLONG((fOutputPosition + fRingFrames - fInputPosition) % fRingFrames);
  if (!DeviceReached(first)) return 0;
  // The device takes the frames in order: the first it has not taken is found by halving.
  ULONG taken = 1;
  ULONG notTaken = fFrames;
  while (taken < notTaken) {
    const ULONG middle = (taken + notTaken) / 2;
    if (DeviceReached(first + middle)) {
      taken = middle + 1;
    } else {
      notTaken = middle;
    }
  }
  return taken;
}

std::optional<ThunderboltIOEngine::DeviceClockPoint> ThunderboltIOEngine::DeviceClock() const {
  if (!fHistory) return std::nullopt;
  LONG newest = fHistory->newest.load();
  newest = ((newest % kTimeStampHistoryLength) + kTimeStampHistoryLength) % kTimeStampHistoryLength;
  const ULONG deviceTime = fHistory->deviceTimes[newest].load();
  LONGLONG counterTime = fHistory->hostTimes[newest].load();
  if (counterTime == 0) return std::nullopt;
  // The entry after the newest is the one the service routine writes next,
  // so it may be torn and is left out.
  for (LONG back = 1; back < kTimeStampHistoryLength - 1; ++back) {
    const LONG entry = (newest + kTimeStampHistoryLength - back) % kTimeStampHistoryLength;
    const LONGLONG seenAt = fHistory->hostTimes[entry].load();
    if (seenAt == 0) break;  // before the run's first interrupt
    // 32-bit arithmetic: device stamps wrap every 4.3 s.
    const auto before = static_cast<std::int32_t>(deviceTime - fHistory->deviceTimes[entry].load());
    counterTime =
        std::min(counterTime, seenAt + LONGLONG(before) * platform::kernel::kPerformanceFrequency / 1000000000);
  }
  return DeviceClockPoint{deviceTime, counterTime};
}

LONGLONG ThunderboltIOEngine::CounterTimeOfStamp(std::uint32_t stamp) const {
  std::optional<DeviceClockPoint> clock = DeviceClock();
  if (!clock) clock = fJoinPoint;
  if (!clock) return 0;
  return clock->counterTime + LONGLONG(static_cast<std::int32_t>(stamp - clock->deviceTime)) *
                                  platform::kernel::kPerformanceFrequency / 1000000000;
}

LONGLONG ThunderboltIOEngine::FramesToTicks(ULONG frames) const {
  return LONGLONG(frames) * platform::kernel::kPerformanceFrequency / fProperties.fCurrentSamplingRate;
}

bool ThunderboltIOEngine::PassOverPeriod() {
  std::memset(fConversion, 0, std::size_t(fFrames) * fAlignedOutChannels * sizeof(std::int32_t));
  WriteOutputPeriod(fConversion);
  ++fPassedOver;
  return AdvanceInput();
}

bool ThunderboltIOEngine::PeriodStep(LONGLONG now) {
  if (const ULONG passedOver = std::exchange(fPassedOver, 0)) {
    QUVO_LOG("%lu periods passed over\n", static_cast<unsigned long>(passedOver));
    fEngine.SkipClientPeriods(static_cast<ULONGLONG>(now), passedOver);
  }
  fInputWrapped = false;
  fEngine.RunPeriod(static_cast<ULONGLONG>(now), fMix, *this);
  std::memset(fMix, 0, std::size_t(fFrames) * ULONG(fProperties.fComputerOutCalcCh) * sizeof(std::int32_t));
  return fInputWrapped;
}

void ThunderboltIOEngine::WriteOutputPeriod(const std::int32_t* source) {
  const ULONG outStride = static_cast<ULONG>(fProperties.fComputerOutNumCh);
  // A position equal to the ring length writes nothing before the end and the whole period from frame 0.
  const ULONG beforeEnd = std::min(fFrames, fRingFrames - std::min(fOutputPosition, fRingFrames));
  source = CopyOutputToRing(fOutputRing + std::size_t(fOutputPosition) * outStride, source, beforeEnd,
                            fAlignedOutChannels, outStride);
  if (fFrames > beforeEnd) CopyOutputToRing(fOutputRing, source, fFrames - beforeEnd, fAlignedOutChannels, outStride);
  fOutputPosition += fFrames;
  if (fOutputPosition > fRingFrames) fOutputPosition -= fRingFrames;
}

bool ThunderboltIOEngine::AdvanceInput() {
  fStamps.Advance(fFrames);
  fInputPosition += fFrames;
  if (fInputPosition < fRingFrames) return false;
  fInputPosition -= fRingFrames;
  return true;
}

// Runs under the engine's client spin lock, between the clients' output and input callbacks.
ExchangedPeriod ThunderboltIOEngine::Exchange(std::int32_t* mix) {
  PlanarToInterleaved(fConversion, mix, fFrames, fAlignedOutChannels);
  // The frames the device has taken already get silence instead: written
  // there, the period's output would play a pass later, where it is not its turn.
  const ULONG taken = OutputFramesTaken();
  std::memset(fConversion, 0, std::size_t(taken) * fAlignedOutChannels * sizeof(std::int32_t));
  WriteOutputPeriod(fConversion);
  const bool outputLate = taken > 0;

  const ULONG beforeEnd = std::min(fFrames, fRingFrames - fInputPosition);
  const std::uint32_t firstStamp = StampOf(fInputPosition);
  std::int32_t* destination =
      CopyInputFromRing(fConversion, fInputRing + std::size_t(fInputPosition) * fInputStride + kTimeStampWords,
                        beforeEnd, fAlignedInChannels, fInputStride);
  if (fFrames > beforeEnd) {
    CopyInputFromRing(destination, fInputRing + kTimeStampWords, fFrames - beforeEnd, fAlignedInChannels, fInputStride);
  }
  // The device writes its frames in order, each stamp first: as long as it
  // has not begun the period's first frame anew, every frame read is the period's.
  std::atomic_thread_fence(std::memory_order_acquire);
  const bool whole = !DeviceReached(fRingFrames);
  fInputWrapped = AdvanceInput();
  if (!whole) {
    QUVO_LOG("input overwritten while read\n");
    return {nullptr, outputLate};
  }
  InterleavedToPlanar(fClientInput, fConversion, fFrames, fAlignedInChannels);
  return {fClientInput, outputLate, CounterTimeOfStamp(firstStamp)};
}
