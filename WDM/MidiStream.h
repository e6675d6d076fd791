#pragma once
// One open MIDI pin. Capture: the provider hands it USB-MIDI packets from the
// interface, which it decodes into its byte queue for port class to read.
// Render: it encodes what port class writes into packets for the provider,
// holding one back while the interface's queue is full and reporting to port
// class only what it may forget, so that nothing is lost or sent twice.

#include <atomic>

#include "WDM/AudioEngineClient.h"
#include "WDM/MidiByteQueue.h"
#include "WDM/UnknownBase.h"
#include "WDM/UsbMidiPackets.h"
#include "platform/portcls/Midi.h"

class AdapterMiniport;
class DeviceProvider;

class CQuvoMidiStream : public IMiniportMidiStream, public InputSink, public CUnknown {
 public:
  explicit CQuvoMidiStream(PUNKNOWN outerUnknown) : CUnknown(outerUnknown) {}
  QUVO_IMPLEMENT_UNKNOWN

  NTSTATUS Init(AdapterMiniport* miniport, bool capture, DeviceProvider* provider, PSERVICEGROUP* serviceGroup);
  NTSTATUS NonDelegatingQueryInterface(REFIID iid, PVOID* object) override;

  NTSTATUS SetFormat(PKSDATAFORMAT) override { return STATUS_SUCCESS; }
  NTSTATUS SetState(KSSTATE state) override;
  NTSTATUS Read(PVOID buffer, ULONG length, PULONG bytesRead) override;
  NTSTATUS Write(PVOID buffer, ULONG length, PULONG bytesWritten) override;
  void DataReceived(const void* data, ULONGLONG length) override;

 protected:
  ~CQuvoMidiStream() override;

 private:
  ULONG EncodeAndSend(const UCHAR* source, ULONG length);

  AdapterMiniport* fMiniport = nullptr;
  DeviceProvider* fProvider = nullptr;
  UsbMidiPacket fPacket{};
  UsbMidiEncoder fEncoder;
  MidiByteQueue* fQueue = nullptr;
  PSERVICEGROUP fServiceGroup = nullptr;
  ULONG fTaken = 0;
  bool fCapture = false;
  std::atomic<KSSTATE> fState{KSSTATE_STOP};
  bool fOutputHeld = false;
  std::atomic<ULONG> fDroppedPackets{0};
};

// The read side shared by the MIDI and time-code input streams: outside RUN
// queued bytes are dropped; else the front of the queue, and another
// notification while bytes remain.
NTSTATUS ReadMidiQueue(MidiByteQueue& queue, KSSTATE state, AdapterMiniport& miniport, PSERVICEGROUP group,
                       PVOID buffer, ULONG length, PULONG bytesRead);
