#include "WDM/CounterWait.h"

#include <algorithm>
#include <thread>

#include "WDM/DebugLog.h"
#include "WDM/PerformanceCounter.h"
#include "platform/kernel/Clock.h"
#include "platform/kernel/Dispatcher.h"
#include "platform/kernel/TimerResolution.h"

namespace {

// 100 ns, the finest a driver may ask for.
constexpr ULONG kFinestTimerResolution = 1;

void SleepTicks(LONGLONG ticks, LONGLONG frequency) {
  LARGE_INTEGER interval;
  interval.QuadPart = -std::max<LONGLONG>(1, ticks * 10000000 / frequency);
  KeDelayExecutionThread(KernelMode, FALSE, &interval);
}
}  // namespace

void WaitForCounter(LONGLONG wake, LONGLONG frequency, LONGLONG timerResolution) {
  if (wake <= PerformanceCounterNow()) return;
  std::this_thread::yield();
  for (;;) {
    LONGLONG remaining = wake - PerformanceCounterNow();
    if (remaining > frequency) {
      QUVO_LOG("large duration %lld freq %lld\n", remaining, frequency);
      return;
    }
    if (remaining <= 0) return;
    if (remaining <= frequency / 4000) {
      std::this_thread::yield();  // the last 250 us are spun
    } else if (remaining > timerResolution) {
      // Delays end within one timer resolution; the thread looks at its stop
      // event after each, so a stop waits at most one of them.
      SleepTicks(remaining - timerResolution, frequency);
    } else {
      std::this_thread::yield();
    }
  }
}

void SleepForCounter(LONGLONG wake, LONGLONG frequency) {
  const LONGLONG remaining = wake - PerformanceCounterNow();
  if (remaining > 0) SleepTicks(remaining, frequency);
}

LONGLONG UseFinestTimerResolution(LONGLONG frequency) {
  const LONGLONG granted = ExSetTimerResolution(kFinestTimerResolution, TRUE);
  const LONGLONG resolution = (granted * frequency + 5000000) / 10000000;
  QUVO_LOG("Timer res in pc %lld, freq %llu, ints per sec %lld\n", resolution,
           static_cast<unsigned long long>(frequency), granted ? 10000000 / granted : 0);
  return resolution;
}
