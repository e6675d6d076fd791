/*
 * Drives the start and stop of PCI Express audio. A client's start only queues an action;
 * HandleActions later waits for the device's transfer to end and calls StartIO, which builds the
 * pacing object. StartIO and StopAudio hold the engine mutex while they touch fIO, so the two
 * can't interleave.
 */
#include "WDM/ThunderboltAudioEngine.h"

#include "WDM/public/ControlRecords.h"
#include "WDM/DebugLog.h"
#include "WDM/InterruptIOEngineImpl.h"
#include "WDM/KSAdapter.h"
#include "WDM/KernelLocks.h"
#include "WDM/TimerIOEngineImpl.h"

namespace {

constexpr int kDMAStopWaits = 10;
constexpr LONGLONG kDMAStopWaitMs = 20;

// The provider's audio DMA as the engine uses it.
class ProviderAudioDMA final : public ThunderboltAudioDMA {
 public:
  explicit ProviderAudioDMA(ThunderboltProvider* provider) : fProvider(provider) {}
  NTSTATUS StartAudioDMA(const ThunderboltDMAFormat& format, ULONG interval) override {
    return fProvider->StartAudioDMA(format, interval);
  }
  void StopAudioDMA() override { fProvider->StopAudioDMA(); }
  void SetInterruptClient(InterruptClient* client) override { fProvider->SetInterruptClient(client); }
  bool GetDMABuffers(ThunderboltDMABuffers* buffers) override { return fProvider->GetDMABuffers(buffers); }

 private:
  ThunderboltProvider* fProvider;
};

// Only -1 counts as not yet set. A 0 passes, so a true result doesn't mean the values are usable.
bool AllSet(const AudioEngineProperties& p) {
  for (std::int32_t value : {p.fClockLocked, p.fDMAEnabled, p.fCurrentSamplingRate, p.fConfiguredSamplingRate,
                             p.fComputerInCalcCh, p.fComputerInNumCh, p.fComputerOutCalcCh, p.fComputerOutNumCh,
                             p.fSampleFramesPerCallback, p.fInSafetyOffset, p.fOutSafetyOffset}) {
    if (value == -1) return false;
  }
  return true;
}

}  // namespace

ThunderboltAudioEngine::ThunderboltAudioEngine(KSAdapter* adapter, DeviceProvider* provider,
                                               ThunderboltAudioDMA* dma)
    : AudioEngine(adapter), fProvider(provider), fDMA(dma) {
  if (fProvider) fProvider->Retain();
}

ThunderboltAudioEngine* ThunderboltAudioEngine::Create(KSAdapter* adapter, DeviceProvider* provider,
                                                       ThunderboltAudioDMA* dma) {
  auto* engine = new ThunderboltAudioEngine(adapter, provider, dma);
  // Ownership of dma passes in even when the allocation fails, so the caller must not free it
  // after a null result.
  if (!engine) delete dma;
  return engine;
}

NTSTATUS CreateThunderboltAudioEngine(KSAdapter* adapter, DeviceProvider* provider, AudioEngine** engine) {
  auto* thunderbolt = dynamic_cast<ThunderboltProvider*>(provider);
  // A provider of another kind is refused before anything is allocated, and *engine is left
  // untouched.
  if (!thunderbolt) return STATUS_UNSUCCESSFUL;
  auto* dma = new ProviderAudioDMA(thunderbolt);
  if (!dma) return STATUS_INSUFFICIENT_RESOURCES;
  *engine = ThunderboltAudioEngine::Create(adapter, provider, dma);
  return *engine ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
}

void ThunderboltAudioEngine::FreeRefCountedObject() {
  // The worker goes first, so no start it was running can follow the stop.
  AudioEngine::FreeRefCountedObject();
  StopAudio();
  // Deleted before the provider is released, because ProviderAudioDMA keeps a bare pointer to it
  // without a reference of its own.
  delete std::exchange(fDMA, nullptr);
  if (auto* provider = std::exchange(fProvider, nullptr)) provider->Release();
}

bool ThunderboltAudioEngine::ClientStartAudio(AudioEngineClient* client) {
  QUVO_LOG("ThunderboltAudioEngine ClientStartAudio\n");
  // A client that can't be added queues nothing. True means the start was queued, not that audio
  // is running.
  if (!AddClient(client)) return false;
  QueueWorkThreadAction(kActionStartAudio);
  return true;
}

void ThunderboltAudioEngine::HandleActions(ULONG actions) {
  QUVO_LOG("ThunderboltAudioEngine::HandleActions\n");
  if (actions & kActionRestartAudio) {
    StopAudio();
    // A restart becomes a stop followed by the start below, so it goes through the same wait.
    actions |= kActionStartAudio;
  }
  if (actions & kActionStartAudio) {
    // The device's transfer must have stopped before it starts again.
    for (int wait = 0; wait < kDMAStopWaits && fDMAEnabled != 0; ++wait) {
      LARGE_INTEGER interval;
      // Negative means a relative delay in 100 ns units: 20 ms gives -200000. Ten waits limit the
      // delay to about 200 ms, after which the start is tried regardless.
      interval.QuadPart = -kDMAStopWaitMs * 10000;
      KeDelayExecutionThread(KernelMode, FALSE, &interval);
    }
    QUVO_LOG("Wait complete for dma to stop fDMAEnabled %d\n", fDMAEnabled);
    StartIO();
  }
  if ((actions & kActionSmpteFormatChanged) && Adapter()) Adapter()->SendUserClientEvent(kSmpteFormatChanged, 0);
}

void ThunderboltAudioEngine::StartIO() {
  MutexHolder holder(EngineMutex());
  // With a pacing object already in place, a repeated start action changes nothing.
  if (fIO.Get() || !fDMA) return;
  // The check for unset values and the pacing object use this one copy, so what was tested is what
  // the object is built with.
  const AudioEngineProperties properties = PropertiesAsSet();
  if (!AllSet(properties)) {
    QUVO_LOG("cant start audio, properties not updated\n");
    return;
  }
  if (!AudioMayRun()) return;
  fIO.Start<InterruptIOEngineImpl, TimerIOEngineImpl>(properties, *this, *fDMA);
}

void ThunderboltAudioEngine::StopAudio() {
  QUVO_LOG("ThunderboltAudioEngine StopAudio\n");
  MutexHolder holder(EngineMutex());
  fIO.Stop();
}
