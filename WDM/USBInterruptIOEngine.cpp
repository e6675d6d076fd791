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
  // another, and each runs one period: those gone by catch up at the pace the
  // signals come, as long as the chase still brings their input in. A signal
  // runs no more than its period: the next one, run ahead of its own signal,
  // would wait for its input and reach the clients on the heels of the one
  // before, which their threads then find already overtaken. A signal more
  // than half a period before the next period's time is one for a period the
  // engine has run already, and is let go.
  if (fState == kRunning && !PeriodDue(now)) return;
  if (fState == kSynchronising) Sync(now);
  if (fState == kRunning && PeriodDue(now)) Step(now);
}
