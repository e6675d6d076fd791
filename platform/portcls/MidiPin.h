#pragma once
// The MIDI port's side of streaming, standing in for the system's MIDI
// client: it lists the registered MIDI ports, opens a streaming pin of one
// within the pin's instance limit, steps the stream through the
// kernel-streaming states in order, reads a capture stream after every
// notification until it gives no more bytes, and writes a render stream's
// bytes, retrying the tail the stream did not report. A pin whose subdevice
// goes is closed under its client.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/PriorityInheritingMutex.h"
#include "platform/portcls/Midi.h"

namespace platform::portcls {

struct MidiPortDescription {
  std::u16string name;
  ULONG interfaceNumber = 0;
  bool capture = false;
};

// Every registered MIDI port, by interface and registration order.
std::vector<MidiPortDescription> MidiPorts();

class MidiPin {
 public:
  // Bytes read from a capture stream with the performance counter at the read;
  // called with no bytes once when the pin closes under its client.
  using Receiver = std::function<void(const UCHAR* bytes, ULONG count, LONGLONG time)>;

  // interfaceNumber 0: the first interface that has the name.
  static NTSTATUS Open(const std::u16string& name, ULONG interfaceNumber, Receiver receiver,
                       std::unique_ptr<MidiPin>* pin);
  ~MidiPin();
  MidiPin(const MidiPin&) = delete;
  MidiPin& operator=(const MidiPin&) = delete;

  bool IsCapture() const { return capture_; }
  // Steps through every state between the current one and `state`.
  NTSTATUS SetState(KSSTATE state);
  // Writes every byte, offering the unreported tail again while the stream
  // holds back; STATUS_IO_TIMEOUT when it takes nothing for too long.
  NTSTATUS Write(const UCHAR* bytes, ULONG count);
  // The subdevice went: the stream stops and goes, the client is told.
  void CloseForRemoval();
  bool IsClosed();

 private:
  class Sink;
  MidiPin(PUNKNOWN port, bool capture, Receiver receiver);
  NTSTATUS Create(IMiniportMidi* miniport, ULONG pinId);
  NTSTATUS StepTo(KSSTATE state);
  void Service();
  void ReleaseStream();
  PMINIPORTMIDISTREAM ReferenceStream();

  PUNKNOWN port_;
  bool capture_;
  Receiver receiver_;
  std::mutex lock_;           // the stream's state and its stepping
  PriorityInheritingMutex referenceLock_;  // the stream pointer alone; taken on interrupt paths
  PMINIPORTMIDISTREAM stream_ = nullptr;
  PSERVICEGROUP group_ = nullptr;
  Sink* sink_ = nullptr;
  KSSTATE state_ = KSSTATE_STOP;
  std::atomic<bool> closed_{false};
};

// Closes every MIDI pin open on the port (its subdevice is being unregistered).
void CloseMidiPinsOfPort(PUNKNOWN port);

}  // namespace platform::portcls
