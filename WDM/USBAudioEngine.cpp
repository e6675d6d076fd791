/*
 * Decides when the USB stream runs and which provider it runs on. Client starts and queued
 * restarts both end in StartIO, which fills fIO only when it is empty, the properties are all
 * known and AudioMayRun agrees; otherwise it returns and a later call can try again. fIO is
 * started and stopped under the engine mutex, and the provider stays retained until
 * FreeRefCountedObject.
 */
#include "WDM/USBAudioEngine.h"

#include "WDM/DebugLog.h"
#include "WDM/KSAdapter.h"
#include "WDM/KernelLocks.h"
#include "WDM/USBInterruptIOEngine.h"
#include "WDM/USBTimerIOEngine.h"
#include "WDM/public/ControlRecords.h"

USBAudioEngine::USBAudioEngine(KSAdapter* adapter, USBProvider* provider) : AudioEngine(adapter), fProvider(provider) {
  if (fProvider) fProvider->Retain();
}

USBAudioEngine* USBAudioEngine::Create(KSAdapter* adapter, USBProvider* provider) {
  return new USBAudioEngine(adapter, provider);
}

NTSTATUS CreateUSBAudioEngine(KSAdapter* adapter, DeviceProvider* provider, AudioEngine** engine) {
  // The cast gives null both for a provider of another kind and for no provider, so either ends
  // here.
  auto* usb = dynamic_cast<USBProvider*>(provider);
  if (!usb) return STATUS_UNSUCCESSFUL;
  *engine = USBAudioEngine::Create(adapter, usb);
  return *engine ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
}

void USBAudioEngine::FreeRefCountedObject() {
  // The worker goes first, so no restart it was running can follow the stop.
  AudioEngine::FreeRefCountedObject();
  StopAudio();
  // Released last, since StopAudio still uses the provider.
  if (auto* provider = std::exchange(fProvider, nullptr)) provider->Release();
}

bool USBAudioEngine::ClientStartAudio(AudioEngineClient* client) {
  QUVO_LOG("USBAudioEngine ClientStartAudio\n");
  if (!AddClient(client)) return false;
  // The client counts as added even when StartIO cannot start yet, so the result does not tell
  // whether audio runs.
  StartIO();
  return true;
}

void USBAudioEngine::HandleActions(ULONG actions) {
  QUVO_LOG("USBAudioEngine::HandleActions\n");
  if (actions & kActionRestartAudio) {
    // Held across stop and start so that no other start comes between them. StartIO takes the same
    // mutex again, so it has to be one its owner can take twice.
    MutexHolder holder(EngineMutex());
    // Asked before Stop, after which there is no running implementation to ask.
    const LONGLONG lostSince = fIO.Get() ? fIO.Get()->FirstPeriodNotRun() : 0;
    // The stream stopped here starts again: a restart makes none anew.
    fIO.Stop();
    StartIO(lostSince);
    // Follows StartIO, because a stopped stream released earlier could not be started again.
    if (fProvider) fProvider->ReleaseStoppedStream();
  }
  if ((actions & kActionSmpteFormatChanged) && Adapter()) Adapter()->SendUserClientEvent(kSmpteFormatChanged, 0);
}

void USBAudioEngine::StartIO(LONGLONG lostSince) {
  MutexHolder holder(EngineMutex());
  // A further client finds the stream running and leaves it, and fLostSince, as they are.
  if (fIO.Get() || !fProvider) return;
  fLostSince = lostSince;
  const AudioEngineProperties properties = PropertiesAsSet();
  for (LONG value :
       {fClockLocked, fCurrentSamplingRate, fConfiguredSamplingRate, fComputerInCalcCh, fComputerInNumCh,
        fComputerOutCalcCh, fComputerOutNumCh, fInSafetyOffset, fOutSafetyOffset, fSampleFramesPerCallback}) {
    // Only -1 means not yet updated. A value of 0, such as an unlocked clock, passes this check.
    if (value != -1) continue;
    QUVO_LOG(
        "cant start audio, properties not updated (fClockLocked = %d, fCurrentSamplingRate = %d, "
        "fConfiguredSamplingRate = %d, fComputerInCalcCh = %d, fComputerInNumCh = %d, fComputerOutCalcCh = %d, "
        "fComputerOutNumCh = %d, fInSafetyOffset = %d, fOutSafetyOffset = %d, fSampleFramesPerCallback = %d)\n",
        fClockLocked, fCurrentSamplingRate, fConfiguredSamplingRate, fComputerInCalcCh, fComputerInNumCh,
        fComputerOutCalcCh, fComputerOutNumCh, fInSafetyOffset, fOutSafetyOffset, fSampleFramesPerCallback);
    return;
  }
  if (!AudioMayRun()) return;
  fIO.Start<InterruptIOEngineImpl, TimerIOEngineImpl>(properties, *this, *fProvider);
}

void USBAudioEngine::StopAudio() {
  QUVO_LOG("USBAudioEngine StopAudio\n");
  MutexHolder holder(EngineMutex());
  fIO.Stop();
  if (fProvider) fProvider->ReleaseStoppedStream();
}
