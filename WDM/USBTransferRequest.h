#pragma once
// One reusable bulk or interrupt transfer of a pipe: its request packet, made
// once with the stack size of the lower device, its URB and its data buffer.

#include "WDM/USBRequests.h"

struct USBTransferRequest : PoolObject {
  PIRP irp = nullptr;
  PoolURB urb{sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER)};
  UCHAR* buffer = nullptr;

  USBTransferRequest() = default;
  ~USBTransferRequest();
  USBTransferRequest(const USBTransferRequest&) = delete;
  USBTransferRequest& operator=(const USBTransferRequest&) = delete;
  // False when any part could not be made.
  bool Allocate(PDEVICE_OBJECT lowerDevice, ULONG bufferBytes);
};

// Makes every request of a pipe; false (the ones made kept for FreeTransferRequests) on the first failure.
template <typename Request, typename Pipe, int N>
bool MakeTransferRequests(Request* (&requests)[N], Pipe* pipe, PDEVICE_OBJECT lowerDevice, ULONG bufferBytes) {
  for (Request*& request : requests) {
    request = new Request;
    if (!request) return false;
    request->pipe = pipe;
    if (!request->Allocate(lowerDevice, bufferBytes)) return false;
  }
  return true;
}

template <typename Request, int N>
void FreeTransferRequests(Request* (&requests)[N]) {
  for (Request*& request : requests) {
    delete request;
    request = nullptr;
  }
}
