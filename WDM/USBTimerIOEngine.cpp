#include "WDM/USBTimerIOEngine.h"

#include <utility>

#include "WDM/CounterWait.h"
#include "WDM/DebugLog.h"
#include "WDM/PerformanceCounter.h"
#include "platform/kernel/Clock.h"
#include "platform/kernel/Irql.h"
#include "platform/kernel/TimerResolution.h"

namespace {

// A new stream's first period comes as soon as a period of input has: the
// engine looks for it every millisecond.
constexpr LONGLONG kSyncPollMs = 1;

}  // namespace

USBAudioEngine::TimerIOEngineImpl::~TimerIOEngineImpl() { Stop(); }

void USBAudioEngine::TimerIOEngineImpl::Start() {
  if (!StartPacedByHand()) return;
  fThread = new HighPriorityThread(IOThread, this);
}

bool USBAudioEngine::TimerIOEngineImpl::StartPacedByHand() {
  fStarted = StartStream();
  return fStarted;
}

void USBAudioEngine::TimerIOEngineImpl::Stop() {
  if (fThread) {
    QUVO_LOG("USBAudioEngine::TimerIOEngineImpl stopping IOThread\n");
    delete std::exchange(fThread, nullptr);
    QUVO_LOG("USBAudioEngine::TimerIOEngineImpl stopped IOThread\n");
  }
  if (std::exchange(fStarted, false)) StopStream();
}

void USBAudioEngine::TimerIOEngineImpl::IOThread(HighPriorityThread* thread, PVOID context) {
  auto* self = static_cast<TimerIOEngineImpl*>(context);
  QUVO_LOG("Enter IOThread %p\n", context);
  self->fTimerResolution = UseFinestTimerResolution(self->fFrequency);
  QUVO_LOG("Using thread timer\n");
  self->Run(thread->StopEvent());
  QUVO_LOG("IOThread terminating\n");
  ExSetTimerResolution(0, FALSE);
  QUVO_LOG("Exit IOThread\n");
}

void USBAudioEngine::TimerIOEngineImpl::Run(PKEVENT stop) {
  while (KeReadStateEvent(stop) == 0) {
    const bool synchronising = fState == kSynchronising;
    // A synchronisation places the next period at the grid's first not yet
    // begun, which may lie a little ahead. A thread held up finds the periods
    // gone by due at once, and runs them one after another.
    if (fState == kRunning) WaitForCounter(fNextWake, fFrequency, fTimerResolution);
    if (!Pace(PerformanceCounterNow())) return;
    if (synchronising && fState == kSynchronising) {
      LARGE_INTEGER interval;
      interval.QuadPart = -kSyncPollMs * 10000;
      KeDelayExecutionThread(KernelMode, FALSE, &interval);
    }
  }
}

bool USBAudioEngine::TimerIOEngineImpl::Pace(LONGLONG now) {
  if (fState == kSynchronising) {
    Sync(now);
    return fState != kStopped;
  }
  if (fState != kRunning) return false;
  // The period runs at dispatch level, as in the interrupt path; the wait does not.
  KIRQL irql;
  KeRaiseIrql(DISPATCH_LEVEL, &irql);
  Step(fNextWake);
  KeLowerIrql(irql);
  return fState != kStopped;
}
