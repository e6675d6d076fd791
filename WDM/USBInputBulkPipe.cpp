/*
 * Keeps a set of read requests circulating on one inbound USB pipe: each completion hands its
 * bytes to the owner's callback and then submits the same request again. Submit enters fIOLock and
 * ReadComplete leaves it, so Abort can wait for the reads still out. fRunning decides whether a
 * request goes round again, and fLock serializes the submissions. After an abort, or after
 * repeated failures have stopped the reads, Start can set them going anew.
 */
#include "WDM/USBInputBulkPipe.h"

#include "WDM/DebugLog.h"
#include "platform/kernel/IoManager.h"

USBInputBulkPipe* USBInputBulkPipe::Create(DataCallback data, StoppedCallback stopped, PVOID owner,
                                           PDEVICE_OBJECT lowerDevice, ULONG transferSize) {
  auto* pipe = new USBInputBulkPipe;
  if (!pipe) return nullptr;
  KeInitializeSpinLock(&pipe->fLock);
  pipe->fData = data;
  pipe->fStopped = stopped;
  pipe->fOwner = owner;
  pipe->fLowerDevice = lowerDevice;
  pipe->fTransferSize = transferSize;
  if (!MakeTransferRequests(pipe->fRequests, pipe, lowerDevice, transferSize)) {
    pipe->Release();
    return nullptr;
  }
  return pipe;
}

// Aborts before freeing, since reads still on the bus write into the requests' buffers.
void USBInputBulkPipe::FreeRefCountedObject() {
  Abort();
  FreeTransferRequests(fRequests);
}

bool USBInputBulkPipe::Start(USBD_PIPE_HANDLE pipe) {
  if (!pipe || fRunning.load()) return false;
  fIOLock.Reset();
  fPipe = pipe;
  fFailuresInARow.store(0);
  fRunning.store(true);
  QUVO_LOG("USBInputIntPipe Started %x\n", static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(pipe)));
  KIRQL irql;
  KeAcquireSpinLock(&fLock, &irql);
  for (Request* request : fRequests) Submit(request);
  KeReleaseSpinLock(&fLock, irql);
  return true;
}

void USBInputBulkPipe::Submit(Request* request) {
  if (!fRunning.load() || !fIOLock.Enter()) return;
  // Built anew for each read, because completion overwrites the URB's transfer length with the
  // bytes received.
  UsbBuildInterruptOrBulkTransferRequest(request->urb.Get(), sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER), fPipe,
                                         request->buffer, fTransferSize,
                                         USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK);
  NTSTATUS status = SubmitURB(fLowerDevice, request->irp, request->urb.Get(), ReadComplete, request);
  if (!NT_SUCCESS(status)) QUVO_LOG("BulkIn Error in IOCallDriver %08x\n", status);
}

NTSTATUS USBInputBulkPipe::ReadComplete(PDEVICE_OBJECT, PIRP irp, PVOID context) {
  auto* request = static_cast<Request*>(context);
  USBInputBulkPipe* pipe = request->pipe;
  const NTSTATUS status = irp->IoStatus.Status;
  const auto& transfer = request->urb.Get()->UrbBulkOrInterruptTransfer;
  if (NT_SUCCESS(status)) {
    pipe->fFailuresInARow.store(0);
    // Runs before the request is submitted again, so the next read can't overwrite the buffer
    // under the callback.
    pipe->fData(pipe->fOwner, request->buffer, transfer.TransferBufferLength);
    KeAcquireSpinLockAtDpcLevel(&pipe->fLock);
    pipe->Submit(request);
    KeReleaseSpinLockFromDpcLevel(&pipe->fLock);
  } else {
    if (status != STATUS_CANCELLED) QUVO_LOG("USBInputBulkPipe::BulkIrpComplete status %08x\n", status);
    QUVO_LOG("%p In Bulk callback error hdrStatus = %x size %d\n", pipe, transfer.Hdr.Status,
             transfer.TransferBufferLength);
    // A transfer error (a stall, a bad packet) costs this read only; an abort
    // or a departed device ends it. A pipe that fails on and on stops and
    // lets its owner start it afresh.
    const bool ended = status == STATUS_CANCELLED || status == STATUS_DEVICE_NOT_CONNECTED ||
                       pipe->fIOLock.IsAborting() || !pipe->fRunning.load();
    if (!ended) {
      // fetch_add returns the old count, so with a limit of 3 two failures resubmit and the third
      // stops. All requests share the count, and any success clears it.
      if (pipe->fFailuresInARow.fetch_add(1) + 1 < kFailuresBeforeStop) {
        KeAcquireSpinLockAtDpcLevel(&pipe->fLock);
        pipe->Submit(request);
        KeReleaseSpinLockFromDpcLevel(&pipe->fLock);
      } else if (pipe->fRunning.exchange(false) && pipe->fStopped) {
        pipe->fStopped(pipe->fOwner);
      }
    }
  }
  pipe->fIOLock.Leave();
  // Keeps the I/O manager from processing the IRP further, as the request reuses it.
  return STATUS_MORE_PROCESSING_REQUIRED;
}

void USBInputBulkPipe::Abort() {
  if (!fPipe) return;
  QUVO_LOG("USBInputBulkPipe::Abort begin\n");
  // Cleared before the cancel, so that the cancelled reads aren't submitted again.
  fRunning.store(false);
  AbortPipe(fLowerDevice, fPipe);
  fIOLock.AbortAndWait();
  fPipe = nullptr;
  QUVO_LOG("USBInputBulkPipe::Abort complete\n");
}
