#include "WDM/TimerIOEngineImpl.h"

#include <algorithm>
#include <atomic>

#include "WDM/CounterWait.h"
#include "WDM/DebugLog.h"
#include "WDM/PerformanceCounter.h"
#include "WDM/ThunderboltAudioEngine.h"
#include "platform/kernel/Clock.h"
#include "platform/kernel/TimerResolution.h"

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
  self->fTimerResolution = UseFinestTimerResolution(self->fFrequency);
  if (self->PrepareForSteps(PerformanceCounterNow())) {
    PKEVENT stop = thread->StopEvent();
    while (KeReadStateEvent(stop) == 0 && self->Step(PerformanceCounterNow())) self->WaitUntil(self->fNextWake);
    self->FreeBuffers();
  }
  ExSetTimerResolution(0, FALSE);
  QUVO_LOG("Exit IOThread\n");
}

bool TimerIOEngineImpl::Step(LONGLONG now) {
  if (fSynchronising) {
    ULONG zero = ZeroTimeStamp();
    if (zero != 0 && zero != fLastZeroTimeStamp) {
      fLastZeroTimeStamp = zero;
      // A pass the device began well before this look (the first one, when
      // the thread came late) is joined where the device writes, as interrupt
      // pacing joins it. Begun at frame 0 it would hand the clients the
      // periods written meanwhile back to back, faster than a program's audio
      // thread takes them: the buffer switch names only the newest half, so a
      // thread woken for one of them reads the next, twice.
      ULONG writeFrame = 0;  // stays 0 for a ring written whole in order
      FindWriteFrame(&writeFrame);
      PlaceAround(std::max(writeFrame, ULONG(fProperties.fInSafetyOffset)), zero);
      fJoinPoint = DeviceClockPoint{fStamps.ExpectedStamp(LONGLONG(writeFrame) - LONGLONG(fInputPosition)), now};
      fSynchronising = false;
      fNextWake = NextPeriodWakeTime();
      QUVO_LOG("wake delta %lld\n", fNextWake - now);
      return true;
    }
    if (now >= fDeadline) {
      QUVO_LOG("Failed to sync timestamp %08x, attempting restart\n", zero);
      fEngine.QueueWorkThreadAction(kActionRestartAudio);
      return false;
    }
    // Poll until the device starts a new pass, sleeping between looks: the
    // thread runs at real-time priority and must not hold its processor.
    fNextWake = now + FramesToTicks(kSyncPollFrames);
    return true;
  }
  if (!DeviceWrotePastNextPeriod()) {
    // Behind the prediction for half a second: the device's pass has stalled.
    if (!fWaitingForDevice) fDeadline = now + fFrequency / 2;
    fWaitingForDevice = true;
    if (now >= fDeadline) {
      QUVO_LOG("Failed to sync timestamp %08x, attempting restart\n", ZeroTimeStamp());
      fEngine.QueueWorkThreadAction(kActionRestartAudio);
      return false;
    }
    fNextWake = now + FramesToTicks(kRecheckFrames);
    return true;
  }
  fWaitingForDevice = false;
  // A thread held up runs the periods gone by one a step, its next wake-up
  // already due, as long as the device has not written over their input:
  // those it has it passes over at once, and runs the first whose input is
  // whole in the same step.
  for (;;) {
    if (fNewPassDue && !JoinNewPass(now)) return true;
    if (NextInputWhole()) {
      // A read that ended at the ring's end takes the device's new pass up
      // with the next period, when frame 0 surely carries the pass's new stamp.
      fNewPassDue = PeriodStep(now);
      break;
    }
    fNewPassDue = PassOverPeriod();
    if (!DeviceWrotePastNextPeriod()) break;
  }
  fNextWake = NextPeriodWakeTime();
  return true;
}

bool TimerIOEngineImpl::JoinNewPass(LONGLONG now) {
  // The device has written the period after the ring's end, so it has
  // started its new pass: frame 0 carries the pass's new stamp.
  fNewPassDue = false;
  ULONG zero = ZeroTimeStamp();
  if (zero == fLastZeroTimeStamp) {
    QUVO_LOG("zerotimestamp failed to change %08x, fIOInSampleFramePos %d\n", zero, fInputPosition);
    fInputPosition = 0;
    fSynchronising = true;
    fDeadline = now + fFrequency / 2;
    return false;
  }
  fLastZeroTimeStamp = zero;
  return true;
}

LONGLONG TimerIOEngineImpl::NextPeriodWakeTime() const {
  if (!fHistory) return PerformanceCounterNow();
  // No interrupt of this run yet: the frames count on from where the device
  // wrote when the thread joined its pass. Read as a time, the empty history
  // put every period at the counter's start, and the thread looked for each
  // at once and then waited for the device in rechecks, which sleep.
  return CounterTimeOfStamp(fStamps.ExpectedStamp(LONGLONG(fFrames)));
}

void TimerIOEngineImpl::WaitUntil(LONGLONG wake) const {
  // A device behind its prediction writes its frames in bursts, or is stalled
  // or held up and may stay so for milliseconds: spinning at this priority
  // through its rechecks would take a processor from the programs' audio
  // threads until it catches up.
  if (fWaitingForDevice) {
    SleepForCounter(wake, fFrequency);
  } else {
    WaitForCounter(wake, fFrequency, fTimerResolution);
  }
}
