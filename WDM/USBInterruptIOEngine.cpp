#include "WDM/USBInterruptIOEngine.h"

#include <cstdlib>
#include <utility>

#include "WDM/DebugLog.h"

namespace {

constexpr ULONG kUnsetInterruptInterval = 256;
// The signals' phase follows each one by this share of the difference.
constexpr LONGLONG kPhaseAveraging = 8;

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

bool USBAudioEngine::InterruptIOEngineImpl::SignalDue(LONGLONG now) const {
  return now >= fNextWake + fSignalPhase - PeriodTicks() / 2;
}

void USBAudioEngine::InterruptIOEngineImpl::OnInterrupt(LONGLONG now) {
  // Signals the interface raised while this path was held up come one after
  // another, and each runs one period: those gone by catch up at the pace the
  // signals come, as long as the chase still brings their input in. A signal
  // runs no more than its period: the next one, run ahead of its own signal,
  // would wait for its input and reach the clients on the heels of the one
  // before, which their threads then find already overtaken. A signal more
  // than half a period before the next one is due is for a period the engine
  // has run already, and is let go. Judged against the period's time alone,
  // a period's own signal, coming that early only because the one the engine
  // took the stream up at came late, would be let go too, and the engine
  // would stay a period behind the signals for good, every period's output
  // late.
  const LONGLONG sinceLast = now - std::exchange(fLastSignal, now);
  if (fState == kRunning && !SignalDue(now)) return;
  if (fState == kSynchronising) {
    Sync(now);
    fSignalPhase = 0;  // the periods' times are the signal's now
  }
  if (fState != kRunning || !SignalDue(now)) return;
  // Only a signal about a period after the last tells the signals' phase:
  // one held up behind it, or the first after a hold, comes as late as the
  // hold made it.
  if (std::abs(sinceLast - PeriodTicks()) < PeriodTicks() / 2) {
    fSignalPhase += (now - fNextWake - fSignalPhase) / kPhaseAveraging;
  }
  Step(now);
}
