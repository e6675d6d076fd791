#include "WDM/TimerIOEngineImpl.h"

#include <atomic>
#include <thread>

#include "WDM/DebugLog.h"
#include "WDM/ThunderboltAudioEngine.h"
#include "platform/kernel/Clock.h"

namespace {

LONGLONG Now() { return KeQueryPerformanceCounter(nullptr).QuadPart; }

}  // namespace

TimerIOEngineImpl::~TimerIOEngineImpl() { Stop(); }

void TimerIOEngineImpl::Start() {
  fDMA.StartAudioDMA(DMAFormat(), kInterruptInterval);
  fThread = new HighPriorityThread(IOThread, this);
}

void TimerIOEngineImpl::Stop() {
  if (fThread) {
    QUVO_LOG("ThunderboltAudioEngine::TimerIOEngineImpl stopping IOThread\n");
    delete std::exchange(fThread, nullptr);
    QUVO_LOG("ThunderboltAudioEngine::TimerIOEngineImpl stopped IOThread\n");
    fDMA.StopAudioDMA();
  }
}

bool TimerIOEngineImpl::PrepareForSteps(LONGLONG now) {
  if (!Prepare()) return false;
  QUVO_LOG("client buffer samples %ld, safety offset %ld, min patch through %ld, fTimerResPC %llu pc ticks\n",
           long(fFrames), long(fProperties.fInSafetyOffset),
           long(3 * fFrames + fProperties.fInSafetyOffset + fProperties.fOutSafetyOffset),
           static_cast<unsigned long long>(fTimerResolution));
  fDeadline = now + fFrequency / 2;
  return true;
}

void TimerIOEngineImpl::IOThread(HighPriorityThread* thread, PVOID context) {
  auto* self = static_cast<TimerIOEngineImpl*>(context);
  QUVO_LOG("Enter IOThread %p\n", context);
  if (self->PrepareForSteps(Now())) {
    PKEVENT stop = thread->StopEvent();
    while (KeReadStateEvent(stop) == 0 && self->Step(Now())) self->WaitUntil(stop, self->fNextWake);
    self->FreeBuffers();
  }
  QUVO_LOG("Exit IOThread\n");
}

bool TimerIOEngineImpl::Step(LONGLONG now) {
  if (fSynchronising) {
    ULONG zero = ZeroTimeStamp();
    if (zero != 0 && zero != fLastZeroTimeStamp) {
      fLastZeroTimeStamp = zero;
      fInputPosition = 0;
      fOutputPosition = ULONG(fProperties.fOutSafetyOffset + fProperties.fInSafetyOffset) + fFrames;
      fSynchronising = false;
      fNextWake = WakeTimeFor(ULONG(fProperties.fInSafetyOffset) + fFrames);
      QUVO_LOG("wake delta %lld\n", fNextWake - now);
      return true;
    }
    if (now >= fDeadline) {
      QUVO_LOG("Failed to sync timestamp %08x, attempting restart\n", zero);
      fEngine.QueueWorkThreadAction(kActionRestartAudio);
      return false;
    }
    return true;  // poll until the device starts a new pass
  }
  if (PeriodStep(now)) {
    ULONG zero = ZeroTimeStamp();
    if (zero == fLastZeroTimeStamp) {
      QUVO_LOG("zerotimestamp failed to change %08x, fIOInSampleFramePos %d\n", zero, fInputPosition);
      fInputPosition = 0;
      fSynchronising = true;
      fDeadline = now + fFrequency / 2;
      return true;
    }
    fLastZeroTimeStamp = zero;
  }
  fNextWake = WakeTimeFor(ULONG(fProperties.fInSafetyOffset) + fFrames + fInputPosition);
  return true;
}

LONGLONG TimerIOEngineImpl::WakeTimeFor(ULONG frames) const {
  if (!fHistory) return Now();
  LONG newest = fHistory->newest.load();
  newest = ((newest % kTimeStampHistoryLength) + kTimeStampHistoryLength) % kTimeStampHistoryLength;
  ULONG deviceTime = fHistory->deviceTimes[newest].load();
  LONGLONG hostTime = fHistory->hostTimes[newest].load();
  // 32-bit arithmetic: device stamps wrap every 4.3 s.
  auto delta = static_cast<std::int32_t>(
      static_cast<std::uint32_t>(std::uint64_t(frames) * 1000000000ull / ULONG(fProperties.fCurrentSamplingRate)) +
      fLastZeroTimeStamp - deviceTime);
  return hostTime + LONGLONG(delta) * fFrequency / 1000000000;
}

void TimerIOEngineImpl::WaitUntil(PKEVENT stopEvent, LONGLONG wake) const {
  for (;;) {
    LONGLONG remaining = wake - Now();
    if (remaining > fFrequency) {
      QUVO_LOG("large duration %lld freq %lld\n", remaining, fFrequency);
      return;
    }
    if (remaining <= 0) return;
    if (remaining <= fFrequency / 4000) {
      std::this_thread::yield();  // the last 250 us are spun
    } else if (remaining > fTimerResolution) {
      // Sleeps end one timer resolution early; a stop ends them at once.
      LARGE_INTEGER timeout;
      timeout.QuadPart = -(remaining - fTimerResolution) * 10000000 / fFrequency;
      if (KeWaitForSingleObject(stopEvent, Executive, KernelMode, FALSE, &timeout) == STATUS_SUCCESS) return;
    } else {
      std::this_thread::yield();
    }
  }
}
