#pragma once
// Keeps 20 reads outstanding on a bulk or interrupt IN endpoint and hands
// every completed transfer to its owner. A failed read is sent again unless
// the pipe is being aborted or the device has gone; after 20 failures in a
// row the pipe stops reading and tells its owner, which restarts it.

#include <atomic>

#include "WDM/RefCountedObject.h"
#include "WDM/USBIOLock.h"
#include "WDM/USBTransferRequest.h"
#include "platform/kernel/SpinLock.h"

class USBInputBulkPipe final : public RefCountedObject {
 public:
  using DataCallback = void (*)(PVOID owner, const UCHAR* data, ULONG length);
  using StoppedCallback = void (*)(PVOID owner);

  static constexpr int kRequestCount = 20;
  static constexpr int kFailuresBeforeStop = 20;

  // Null when a request cannot be made. `stopped` may be null.
  static USBInputBulkPipe* Create(DataCallback data, StoppedCallback stopped, PVOID owner, PDEVICE_OBJECT lowerDevice,
                                  ULONG transferSize);
  bool Start(USBD_PIPE_HANDLE pipe);
  // Returns when no read of the pipe is in flight.
  void Abort();
  bool IsRunning() const { return fRunning.load(); }
  USBD_PIPE_HANDLE Handle() const { return fPipe; }
  ULONG TransferSize() const { return fTransferSize; }

 private:
  struct Request : USBTransferRequest {
    USBInputBulkPipe* pipe = nullptr;
  };

  USBInputBulkPipe() = default;
  ~USBInputBulkPipe() override = default;
  void FreeRefCountedObject() override;
  void Submit(Request* request);
  static NTSTATUS ReadComplete(PDEVICE_OBJECT, PIRP irp, PVOID context);

  KSPIN_LOCK fLock = 0;
  USBIOLock fIOLock;
  PDEVICE_OBJECT fLowerDevice = nullptr;
  USBD_PIPE_HANDLE fPipe = nullptr;
  Request* fRequests[kRequestCount] = {};
  ULONG fTransferSize = 0;
  DataCallback fData = nullptr;
  StoppedCallback fStopped = nullptr;
  PVOID fOwner = nullptr;
  std::atomic<bool> fRunning{false};
  std::atomic<LONG> fFailuresInARow{0};
};
