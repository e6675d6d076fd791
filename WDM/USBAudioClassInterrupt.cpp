/*
 * Takes six-byte reports from an interrupt pipe and passes each period signal, with the time it
 * came in, to one registered client. Complete is the pipe's callback and shares fClient with
 * SetTimerPollingInterval, under fClientLock. The lower device must be set first, since both the
 * pipe and the interval request go through it.
 */
#include "WDM/USBAudioClassInterrupt.h"

#include "WDM/DebugLog.h"
#include "WDM/PerformanceCounter.h"
#include "WDM/USBPipeRelease.h"
#include "WDM/USBRequests.h"

namespace {

constexpr UCHAR kSetTimerPollingIntervalRequest = 1;
constexpr ULONG kUACInterruptBytes = 6;

}  // namespace

USBAudioClassInterrupt::USBAudioClassInterrupt() { KeInitializeSpinLock(&fClientLock); }

bool USBAudioClassInterrupt::Start(const USBD_PIPE_INFORMATION& pipe) {
  if (pipe.PipeHandle) fPipe = USBInputBulkPipe::Create(Complete, nullptr, this, fLowerDevice, pipe.MaximumPacketSize);
  return fPipe && fPipe->Start(pipe.PipeHandle);
}

void USBAudioClassInterrupt::Stop() { AbortAndRelease(fPipe); }

void USBAudioClassInterrupt::Complete(PVOID owner, const UCHAR* data, ULONG length) {
  auto* self = static_cast<USBAudioClassInterrupt*>(owner);
  if (length != kUACInterruptBytes) {
    QUVO_LOG("Unknown UAC interrupt read %d bytes\n", length);
    return;
  }
  if (data[0] != 1 || data[1] != 1) {
    QUVO_LOG("UAC Interrupt Complete %02x, %02x, %02x, %02x, %02x, %02x\n", data[0], data[1], data[2], data[3], data[4],
             data[5]);
    return;
  }
  // Read before the lock is taken, so a wait for the lock does not make the signal look later than
  // it was.
  const LONGLONG now = PerformanceCounterNow();
  KeAcquireSpinLockAtDpcLevel(&self->fClientLock);
  // Called with the lock held, so a client that has been replaced is not called again. OnInterrupt
  // must therefore not call SetTimerPollingInterval, which would wait for this same lock.
  if (self->fClient) self->fClient->OnInterrupt(now);
  KeReleaseSpinLockFromDpcLevel(&self->fClientLock);
}

void USBAudioClassInterrupt::SetTimerPollingInterval(InterruptClient* client, ULONG interval) {
  KIRQL irql;
  KeAcquireSpinLock(&fClientLock, &irql);
  if (!client || !interval) {
    client = nullptr;
    interval = 0;
  }
  fClient = client;
  KeReleaseSpinLock(&fClientLock, irql);
  QUVO_LOG("USB set timer polling interval %d\n", interval);
  URB urb{};
  urb.UrbHeader.Length = sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST);
  urb.UrbHeader.Function = URB_FUNCTION_VENDOR_DEVICE;
  urb.UrbControlVendorClassRequest.Request = kSetTimerPollingIntervalRequest;
  urb.UrbControlVendorClassRequest.Value = static_cast<USHORT>(interval);
  // Sent after the lock is released, because a synchronous request cannot be waited for at the
  // IRQL a spin lock raises to.
  NTSTATUS status = SendURBSync(&urb, fLowerDevice);
  if (!NT_SUCCESS(status)) QUVO_LOG("Error %X sending device control request\n", status);
}
