#pragma once
// One interface's connection, whatever its bus. The PCI Express and USB
// providers implement the whole interface.

#include "WDM/RefCountedObject.h"

inline constexpr ULONG kDeviceUIDLength = 16;

class DeviceProvider : public RefCountedObject {
 public:
  virtual NTSTATUS Sleep() = 0;
  virtual NTSTATUS Wake() = 0;
  // Copies the interface's identifier; false while fewer than 16 characters are known.
  virtual bool GetDeviceUID(char out[kDeviceUIDLength]) = 0;
  virtual LONG GetConnectionMode() = 0;
  // Queues one device command and waits for its completion.
  virtual NTSTATUS SendSyncCommand(UCHAR code, const void* payload, ULONG payloadBytes, void* response,
                                   ULONG responseCapacity, ULONG* actual) = 0;
  virtual bool IsMidiAvailable() = 0;
};
