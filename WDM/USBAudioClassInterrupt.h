#pragma once
// The audio class interrupt endpoint of a USB interface: the pipe that reads
// it, and the client that hears each audio period signal on it. The device
// signals every so many frames, as the host asked it with a vendor request.

#include "WDM/InterruptClient.h"
#include "WDM/USBInputBulkPipe.h"
#include "platform/kernel/SpinLock.h"

class USBAudioClassInterrupt {
 public:
  USBAudioClassInterrupt();
  ~USBAudioClassInterrupt() { Stop(); }
  USBAudioClassInterrupt(const USBAudioClassInterrupt&) = delete;
  USBAudioClassInterrupt& operator=(const USBAudioClassInterrupt&) = delete;

  void SetLowerDevice(PDEVICE_OBJECT lowerDevice) { fLowerDevice = lowerDevice; }
  // Starts reading the interrupt IN endpoint `pipe`; false when it cannot.
  bool Start(const USBD_PIPE_INFORMATION& pipe);
  void Stop();
  // Stores the client that hears each period signal (none with interval 0) and
  // asks the device to signal every `interval` frames.
  void SetTimerPollingInterval(InterruptClient* client, ULONG interval);

 private:
  static void Complete(PVOID owner, const UCHAR* data, ULONG length);

  PDEVICE_OBJECT fLowerDevice = nullptr;
  KSPIN_LOCK fClientLock = 0;
  InterruptClient* fClient = nullptr;
  USBInputBulkPipe* fPipe = nullptr;
};
