#include "WDM/InterruptIOEngineImpl.h"

#include <algorithm>

#include "WDM/DebugLog.h"
#include "WDM/PerformanceCounter.h"
#include "WDM/ThunderboltAudioEngine.h"

void InterruptIOEngineImpl::Start() {
  fDMA.StartAudioDMA(DMAFormat(), static_cast<ULONG>(fProperties.fSampleFramesPerCallback));
  fPrepared = Prepare();
  if (!fPrepared) return;
  QUVO_LOG("client buffer samples %ld, safety offset %ld, min patch through %ld\n", long(fFrames),
           long(fProperties.fInSafetyOffset),
           long(3 * fFrames + fProperties.fInSafetyOffset + fProperties.fOutSafetyOffset));
  fDMA.SetInterruptClient(this);
}

void InterruptIOEngineImpl::Stop() {
  fDMA.SetInterruptClient(nullptr);
  fDMA.StopAudioDMA();
  FreeBuffers();
  fPrepared = false;
}

void InterruptIOEngineImpl::OnInterrupt(LONGLONG now) {
  if (!fPrepared) return;
  if (fSynchronising) {
    ULONG zero = ZeroTimeStamp();
    if (zero == fLastZeroTimeStamp) return;
    fLastZeroTimeStamp = zero;
    ULONG writeFrame;
    if (!FindWriteFrame(&writeFrame)) return;
    PlaceAround(writeFrame, zero);
    fSynchronising = false;
    QUVO_LOG("synchronizing device buffers on timestamp %08x, nextTimeStamp %08x, inPos %d i %d\n", zero,
             fInputRing[std::size_t(writeFrame) * fInputStride], fInputPosition, writeFrame);
    return;
  }
  // Every period that is due runs now, not only the one this interrupt
  // stands for: the interrupts the device raised while this path was held up
  // do not all step a period (after a hold longer than its ring the device
  // writes the ring again in a burst, and its interrupts come while the burst
  // has not yet reached the engine's period), and one period an interrupt
  // would leave the engine that many periods behind the device for good,
  // every later period's output taken by the device before it was written.
  // An interrupt whose period is not due yet (raised before the
  // synchronisation placed the positions, or one whose period an earlier
  // interrupt ran) steps nothing. A period whose input the device has written
  // over is passed over. However the device's stamps read, one interrupt
  // moves the engine on by a ring at most.
  for (ULONG periods = 0; periods <= fRingFrames / fFrames && NextPeriodDue(periods > 0); ++periods) {
    if (!NextInputWhole()) {
      if (PassOverPeriod()) fLastZeroTimeStamp = ZeroTimeStamp();
      continue;
    }
    if (PeriodStep(now)) fLastZeroTimeStamp = ZeroTimeStamp();
    now = PerformanceCounterNow();
  }
}

bool InterruptIOEngineImpl::NextPeriodDue(bool afterTheFirst) const {
  // The placement puts the engine the input's safety offset behind the
  // frame the device writes; the interrupt's deferred call comes a little
  // later than the one the engine synchronised at, or a little earlier.
  const LONGLONG lag = std::max<LONGLONG>(0, LONGLONG(fProperties.fInSafetyOffset) - LONGLONG(fFrames) / 2);
  // The device raises the interrupt once a period's last frame is whole; it
  // writes a frame's stamp before its samples, so a period no interrupt
  // stands for is whole only once the device has begun the frame after it.
  return DeviceReached(LONGLONG(fFrames) - 1 + lag + (afterTheFirst ? 1 : 0));
}
