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
  // Signals the interface raised while this path was held up come one after
  // another: the first takes the stream up at the period now due, the rest
  // find no period due and are let go, rather than run periods faster than
  // the interface's clock.
  if (fState == kRunning && !PeriodDue(now)) return;
  TakeUpWhereTheStreamIs(now);
  if (fState == kSynchronising) Sync(now);
  if (fState == kRunning && PeriodDue(now)) Step(now);
}
