#include "WDM/USBInterruptIOEngine.h"

#include "WDM/DebugLog.h"
#include "WDM/PerformanceCounter.h"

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
  // signals come, as long as the chase still brings their input in.
  if (fState == kSynchronising) {
    Sync(now);
    fPeriodsRunAhead = 0;
  }
  if (fState != kRunning) return;
  if (!PeriodDue(now) && !OwnsNextPeriod(now)) return;
  Step(now);
  // A signal that never came, or one let go as stale for coming early, would
  // leave the engine a period behind the interface for good, every period's
  // output then late: a signal also runs the periods it is clearly nearer to
  // than to the one it ran. Taken up at half a period, the next signal would
  // lie on the stale rule's edge, and the engine would run periods in pairs
  // and let every other signal go; one whose input is still to come waits
  // for its own signal, or it would reach the clients on the heels of the
  // one before.
  for (LONGLONG later = PerformanceCounterNow(); fState == kRunning && PeriodOverdue(later);
       later = PerformanceCounterNow()) {
    Step(later);
    ++fPeriodsRunAhead;
  }
}

bool USBAudioEngine::InterruptIOEngineImpl::OwnsNextPeriod(LONGLONG now) {
  // A signal more than half a period before the next period's time is the
  // late signal of a period run ahead of it, and is let go. With none run
  // ahead, it is the next period's own: the period times lie behind the
  // interface's signals, taken up at a signal that came late. Let go, its
  // period would run at the next signal, half a period late, its output past
  // a safety offset of half a period; it runs now if its input is in, or
  // nearly.
  if (fPeriodsRunAhead > 0) {
    --fPeriodsRunAhead;
    return false;
  }
  return InputNearlyIn(now);
}
