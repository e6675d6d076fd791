#pragma once
// What an interrupt-paced engine is called with on each audio period signal
// of its bus (the PCI Express audio interrupt, the USB audio class message).

#include "platform/kernel/KernelTypes.h"

class InterruptClient {
 public:
  virtual void OnInterrupt(LONGLONG performanceCounter) = 0;

 protected:
  ~InterruptClient() = default;
};
