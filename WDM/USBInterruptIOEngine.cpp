#include "WDM/USBInterruptIOEngine.h"

#include "WDM/DebugLog.h"

namespace {

constexpr ULONG kUnsetInterruptInterval = 256;

}  // namespace

void USBAudioEngine::InterruptIOEngineImpl::Start() {
  fStarted = StartStream();
  if (!fStarted) return;
  const ULONG interval =
      fProperties.fSampleFramesPerCallback > 0 ? ULONG(fProperties.fSampleFramesPerCallback) : kUnsetInterruptInterval;
  QUVO_LOG("USB InterruptIOEngineImpl start numCh %u\n", ULONG(fProperties.fComputerInNumCh));
  fProvider.SetTimerPollingInterval(this, interval);
}

void USBAudioEngine::InterruptIOEngineImpl::Stop() {
  fProvider.SetTimerPollingInterval(nullptr, 0);
  if (fStarted) StopStream();
  fStarted = false;
}

void USBAudioEngine::InterruptIOEngineImpl::OnInterrupt(LONGLONG now) {
  TakeUpWhereTheStreamIs(now);
  if (fState == kSynchronising) Sync(now);
  if (fState == kRunning) Step(now);
}
