#include "WDM/InterruptIOEngineImpl.h"

#include "WDM/DebugLog.h"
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
  // An interrupt whose period the device has not written yet was raised
  // before the synchronisation placed the positions at the frame the device
  // writes (it waited behind the one that synchronised), or that placement
  // came late: the positions already stand past it, and the next interrupt
  // steps the period once the device has written it.
  if (!DeviceWroteNextPeriod()) return;
  // Interrupts the device raised while this path was held up come one after
  // another, each with its period written long ago: each runs its period as
  // long as the device has not written over that period's input; those it
  // has are passed over.
  while (!NextInputWhole()) {
    if (PassOverPeriod()) fLastZeroTimeStamp = ZeroTimeStamp();
    if (!DeviceWroteNextPeriod()) return;
  }
  if (PeriodStep(now)) fLastZeroTimeStamp = ZeroTimeStamp();
}
