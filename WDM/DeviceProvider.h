#pragma once
// One interface's connection, whatever its bus. The PCI Express and USB
// providers implement the whole interface; the operations with a body answer
// as an interface without that feature, so providers of tests need not.

#include "WDM/AudioEngineClient.h"
#include "WDM/DeviceCommand.h"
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

  // Queues one device command that completes through `routine` (which releases the command).
  virtual NTSTATUS SendAsyncCommand(UCHAR code, const void* payload, ULONG payloadBytes, void* response,
                                    ULONG responseCapacity, DeviceCommandCompletion routine, void* context) {
    (void)code, (void)payload, (void)payloadBytes, (void)response, (void)responseCapacity, (void)routine, (void)context;
    return STATUS_NOT_SUPPORTED;
  }
  // Registers a running MIDI input stream; false without MIDI.
  virtual bool StartMidi(InputSink* sink) {
    (void)sink;
    return false;
  }
  virtual void StopMidi(InputSink* sink) { (void)sink; }
  // The adapter is going while others may still hold the provider: nothing
  // reaches the adapter once this returns.
  virtual void DetachAdapter() {}
  // Sends one 4-byte USB-MIDI event packet; false when the output backlog is full.
  virtual bool WriteMidiPacket(const ULONG* packet, ULONG bytes) {
    (void)packet, (void)bytes;
    return true;
  }
};
