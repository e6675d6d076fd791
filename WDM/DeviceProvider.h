#pragma once
// One interface's connection, whatever its bus. The adapter needs only these
// operations; the PCI Express and USB providers implement the whole interface.

#include "WDM/RefCountedObject.h"

class DeviceProvider : public RefCountedObject {
 public:
  virtual bool IsMidiAvailable() = 0;
  virtual NTSTATUS Sleep() = 0;
  virtual NTSTATUS Wake() = 0;
};
