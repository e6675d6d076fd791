#pragma once
// One interface's connection, whatever its bus. The adapter needs only the
// first operations; the PCI Express and USB providers implement the whole
// interface (the defaults answer as an interface without that feature).

#include "WDM/AudioEngineClient.h"
#include "WDM/DeviceCommand.h"
#include "WDM/RefCountedObject.h"

class DeviceProvider : public RefCountedObject {
 public:
  virtual bool IsMidiAvailable() = 0;
  virtual NTSTATUS Sleep() = 0;
  virtual NTSTATUS Wake() = 0;

  // Copies the 16-character identifier; false while it is not known.
  virtual bool GetDeviceUID(char out[16]) { (void)out; return false; }
  // 0 on PCI Express.
  virtual LONG GetConnectionMode() { return 0; }
  virtual NTSTATUS SendAsyncCommand(UCHAR code, const void* payload, ULONG payloadBytes, void* response,
                                    ULONG responseCapacity, DeviceCommandCompletion routine, void* context) {
    (void)code, (void)payload, (void)payloadBytes, (void)response, (void)responseCapacity, (void)routine, (void)context;
    return STATUS_NOT_SUPPORTED;
  }
  virtual NTSTATUS SendSyncCommand(UCHAR code, const void* payload, ULONG payloadBytes, void* response,
                                   ULONG responseCapacity, ULONG* actual) {
    (void)code, (void)payload, (void)payloadBytes, (void)response, (void)responseCapacity;
    if (actual) *actual = 0;
    return STATUS_NOT_SUPPORTED;
  }
  virtual bool StartMidi(InputSink* sink) { (void)sink; return false; }
  virtual void StopMidi(InputSink* sink) { (void)sink; }
  virtual bool WriteMidiPacket(const ULONG* packet, ULONG bytes) { (void)packet, (void)bytes; return true; }
};
