#pragma once
// The synchronous USB requests of the driver: a URB sent to the lower device
// and waited for, descriptor reads, interface selection and pipe aborts.

#include "WDM/PoolAllocation.h"
#include "platform/usb/Usb.h"

// Sends `urb` as an internal device control to `device` and waits without limit.
NTSTATUS SendURBSync(PURB urb, PDEVICE_OBJECT device);
// Reads `length` bytes of descriptor `type` at `index` into `buffer`; false (logged) on failure.
bool ReadDescriptor(PDEVICE_OBJECT device, UCHAR type, PVOID buffer, ULONG length, UCHAR index);
NTSTATUS AbortPipe(PDEVICE_OBJECT device, USBD_PIPE_HANDLE pipe);
// Sends the request block of one bulk, interrupt or isochronous transfer on
// `irp` (made ready again first), completing through `routine`.
NTSTATUS SubmitURB(PDEVICE_OBJECT device, PIRP irp, PURB urb, PIO_COMPLETION_ROUTINE routine, PVOID context);

// A request block in pool, freed with its owner.
class PoolURB {
 public:
  explicit PoolURB(ULONG bytes);
  ~PoolURB();
  PoolURB(const PoolURB&) = delete;
  PoolURB& operator=(const PoolURB&) = delete;
  PURB Get() const { return fUrb; }

 private:
  PURB fUrb;
};
