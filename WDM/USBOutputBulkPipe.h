#pragma once
// Owns four write requests on a bulk OUT endpoint and hands them out one at a
// time; a completed write goes back to the free list.

#include <atomic>

#include "WDM/RefCountedObject.h"
#include "WDM/USBIOLock.h"
#include "WDM/USBTransferRequest.h"
#include "platform/kernel/SpinLock.h"

class USBOutputBulkPipe final : public RefCountedObject {
 public:
  static constexpr int kRequestCount = 4;

  struct Request : USBTransferRequest {
    USBOutputBulkPipe* pipe = nullptr;
    Request* nextFree = nullptr;
  };

  static USBOutputBulkPipe* Create(PDEVICE_OBJECT lowerDevice, ULONG bufferSize);
  bool Start(USBD_PIPE_HANDLE pipe);
  // The most recently freed request, or null when all are in flight or the pipe is stopped.
  Request* TakeFreeRequest();
  // Sends `length` bytes of the request's buffer; false (the request back on the free list) when not sent.
  bool Write(Request* request, ULONG length);
  // Returns when no write of the pipe is in flight.
  void Abort();
  ULONG BufferSize() const { return fBufferSize; }

 private:
  USBOutputBulkPipe() = default;
  ~USBOutputBulkPipe() override = default;
  void FreeRefCountedObject() override;
  void PutFree(Request* request);
  static NTSTATUS WriteComplete(PDEVICE_OBJECT, PIRP irp, PVOID context);

  KSPIN_LOCK fLock = 0;
  USBIOLock fIOLock;
  PDEVICE_OBJECT fLowerDevice = nullptr;
  USBD_PIPE_HANDLE fPipe = nullptr;
  Request* fRequests[kRequestCount] = {};
  ULONG fBufferSize = 0;
  Request* fFree = nullptr;
  std::atomic<bool> fRunning{false};
};
