/*
 * Lends out write requests and sends them on a bulk OUT pipe. A caller takes a free request, fills
 * its buffer and passes it to Write; completion returns it to the list. fLock guards that list,
 * while fIOLock tracks writes under way so that Abort can wait for them.
 */
#include "WDM/USBOutputBulkPipe.h"

#include "WDM/DebugLog.h"
#include "platform/kernel/IoManager.h"

USBOutputBulkPipe* USBOutputBulkPipe::Create(PDEVICE_OBJECT lowerDevice, ULONG bufferSize) {
  auto* pipe = new USBOutputBulkPipe;
  if (!pipe) return nullptr;
  KeInitializeSpinLock(&pipe->fLock);
  pipe->fLowerDevice = lowerDevice;
  pipe->fBufferSize = bufferSize;
  if (!MakeTransferRequests(pipe->fRequests, pipe, lowerDevice, bufferSize)) {
    pipe->Release();
    return nullptr;
  }
  return pipe;
}

void USBOutputBulkPipe::FreeRefCountedObject() {
  Abort();
  FreeTransferRequests(fRequests);
}

bool USBOutputBulkPipe::Start(USBD_PIPE_HANDLE pipe) {
  if (!pipe || fRunning.load()) return false;
  KIRQL irql;
  KeAcquireSpinLock(&fLock, &irql);
  fIOLock.Reset();
  fPipe = pipe;
  fRunning.store(true);
  // Rebuilds the list from scratch, so no request may still be held by a caller from before the
  // last Abort. The last array entry is handed out first.
  fFree = nullptr;
  for (Request* request : fRequests) {
    request->nextFree = fFree;
    fFree = request;
  }
  KeReleaseSpinLock(&fLock, irql);
  return true;
}

USBOutputBulkPipe::Request* USBOutputBulkPipe::TakeFreeRequest() {
  KIRQL irql;
  KeAcquireSpinLock(&fLock, &irql);
  Request* request = fRunning.load() ? fFree : nullptr;
  if (request) fFree = request->nextFree;
  KeReleaseSpinLock(&fLock, irql);
  return request;
}

void USBOutputBulkPipe::PutFree(Request* request) {
  KIRQL irql;
  KeAcquireSpinLock(&fLock, &irql);
  request->nextFree = fFree;
  fFree = request;
  KeReleaseSpinLock(&fLock, irql);
}

bool USBOutputBulkPipe::Write(Request* request, ULONG length) {
  // Enter comes last, so a write refused by the earlier tests leaves no entry without its Leave.
  if (!fRunning.load() || length > fBufferSize || !fIOLock.Enter()) {
    PutFree(request);
    return false;
  }
  UsbBuildInterruptOrBulkTransferRequest(request->urb.Get(), sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER), fPipe,
                                         request->buffer, length, 0);
  NTSTATUS status = SubmitURB(fLowerDevice, request->irp, request->urb.Get(), WriteComplete, request);
  // A refused write still completes, which puts its request back.
  if (!NT_SUCCESS(status)) QUVO_LOG("BulkOut Error in IOCallDriver %08x length %d\n", status, length);
  return NT_SUCCESS(status);
}

NTSTATUS USBOutputBulkPipe::WriteComplete(PDEVICE_OBJECT, PIRP, PVOID context) {
  auto* request = static_cast<Request*>(context);
  USBOutputBulkPipe* pipe = request->pipe;
  // The request goes back before Leave, because after Leave a waiting Abort may return and the
  // pipe may be freed.
  pipe->PutFree(request);
  pipe->fIOLock.Leave();
  // Keeps the I/O manager from finishing with the IRP, which belongs to the request and is used
  // again.
  return STATUS_MORE_PROCESSING_REQUIRED;
}

void USBOutputBulkPipe::Abort() {
  if (!fPipe) return;
  QUVO_LOG("USBOutputBulkPipe::Abort begin\n");
  // Clearing the flag first stops new requests from being handed out while those in flight are
  // cancelled and waited for.
  fRunning.store(false);
  AbortPipe(fLowerDevice, fPipe);
  fIOLock.AbortAndWait();
  fPipe = nullptr;
  QUVO_LOG("USBOutputBulkPipe::Abort complete\n");
}
