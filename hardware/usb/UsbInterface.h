#pragma once
// The USB front end of a simulated interface over the protocol core: command
// packets arrive on a bulk OUT endpoint (an extra terminating byte is fine)
// and replies and unsolicited messages leave on bulk IN in packet-size pieces
// that end short or with an empty packet; MIDI goes through the interface's
// MIDI side (loopback, generator) on the class bulk endpoints, where a slow
// interface holds each MIDI OUT transfer until it has taken it; after
// vendor request 1 the interrupt endpoint signals every wValue sample frames;
// isochronous packets go to and from the interface's audio. Tests can fail,
// stall or garble transfers, error audio packets, stop the audio and pull the
// device at any moment.

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "hardware/midi/InterfaceMidi.h"
#include "hardware/protocol/DeviceCore.h"
#include "hardware/usb/UsbDescriptors.h"
#include "platform/base/PriorityInheritingMutex.h"
#include "platform/usb/UsbDevice.h"

namespace hardware::usb {

// The interface's audio as its isochronous endpoints reach it.
class IsochronousAudio {
 public:
  virtual ~IsochronousAudio() = default;
  // The input packet of one microframe; its length in bytes.
  virtual std::uint32_t FillInput(std::uint64_t microframe, std::uint8_t* packet, std::uint32_t capacity) = 0;
  virtual void TakeOutput(std::uint64_t microframe, const std::uint8_t* packet, std::uint32_t length) = 0;
  // The host chose the streaming alternates (on) or left them (off).
  virtual void StreamingChanged(bool on) = 0;
};

enum class CommandFault {
  kNone,
  kFail,              // the next IN transfer fails with the chosen status
  kStall,             // the same with a stall
  kDrop,              // the reply never comes
  kBadEpilogue,       // the epilogue differs from the header
  kLengthBeyond,      // the length field claims more than was sent
  kProxyLengthBeyond  // an unsolicited proxy packet claims more payload than it carries
};

// A fault of the interface's USB side, as the kernel host's control takes it.
struct UsbFault {
  enum class Kind { kAudioRequest, kAudioPackets, kStopFilling, kFill, kStall, kBadEpilogue };
  Kind kind;
  int count = 1;
  std::uint64_t microframes = 0;  // how long a kStopFilling stops the input; 0: until kFill
};

class UsbInterface final : public platform::usb::UsbDevice {
 public:
  UsbInterface(std::string uid, UsbModel model);

  protocol::DeviceCore& Core() { return core_; }
  const UsbModel& Model() const { return model_; }
  midi::InterfaceMidi& Midi() { return midi_; }

  // Sends an HTTP proxy packet to the host (unsolicited, or queued for reads).
  void SendProxyPacket(protocol::Bytes packet);
  void SetAudio(IsochronousAudio* audio);
  // The interrupt interval the host asked for with vendor request 1, in frames; 0: none.
  std::uint32_t InterruptInterval();
  // Sends the audio period signal on the interrupt endpoint.
  void SignalPeriod();

  // Faults for the next `count` replies; `status` for kFail.
  void InjectCommandFault(CommandFault fault, int count = 1, LONG status = 0);
  // The next `count` audio input packets report `status` instead of data.
  void InjectPacketErrors(int count, LONG status);
  // From now on (or again) the interface writes no audio input, for
  // `microframes` of its clock when given (then it fills again by itself).
  void StopFilling(bool stop, std::uint64_t microframes = 0);
  // The next `count` audio input requests fail as a whole.
  void FailAudioRequests(int count, LONG status);
  void Inject(const UsbFault& fault);
  // The device is pulled: nothing more reaches the host.
  void Remove();

  // platform::usb::UsbDevice
  void Attach(std::shared_ptr<platform::usb::UsbFunction> function) override;
  std::vector<std::uint8_t> Descriptor(UCHAR type, UCHAR index) override;
  bool SetAlternate(UCHAR interfaceNumber, UCHAR alternate) override;
  USBD_STATUS VendorRequest(UCHAR request, USHORT value, USHORT index) override;
  USBD_STATUS TransferOut(UCHAR endpoint, const std::uint8_t* data, ULONG length) override;
  USBD_STATUS IsochronousIn(UCHAR endpoint, std::uint64_t microframe, std::uint8_t* packet, ULONG capacity,
                            ULONG* length) override;
  void IsochronousOut(UCHAR endpoint, std::uint64_t microframe, const std::uint8_t* packet, ULONG length) override;

 private:
  struct Fault {
    CommandFault fault;
    int count;
    LONG status;
  };
  // Sends one whole message on an IN endpoint in packet-size pieces.
  void SendMessage(UCHAR endpoint, const protocol::Bytes& message, std::uint16_t packetBytes);
  CommandFault TakeFault(LONG* status);
  std::size_t SendMidiIn(const std::uint32_t* packets, std::size_t count);
  // Ends the MIDI OUT transfer the slow interface held.
  void MidiOutTaken();
  std::shared_ptr<platform::usb::UsbFunction> Function();

  protocol::DeviceCore core_;
  const UsbModel model_;
  // The bus's frame thread takes lock_ and audioLock_ for every packet;
  // command threads hold them briefly and must not hold the bus up.
  platform::PriorityInheritingMutex lock_;
  std::shared_ptr<platform::usb::UsbFunction> function_;
  bool removed_ = false;
  std::deque<Fault> faults_;
  int packetErrors_ = 0;
  LONG packetErrorStatus_ = 0;
  bool stopFilling_ = false;
  std::uint64_t stopFillingFor_ = 0;                 // microframes; 0: until told to fill
  std::uint64_t stopFillingUntil_ = 0;               // the microframe it fills again from, once the stop began
  std::atomic<std::uint32_t> interruptInterval_{0};  // read by the clock for every frame
  bool inputStreaming_ = false;
  bool outputStreaming_ = false;
  // Apart from lock_: the audio signals periods from inside its calls.
  platform::PriorityInheritingMutex audioLock_;
  IsochronousAudio* audio_ = nullptr;
  std::mutex sendLock_;  // one message's pieces at a time on the command endpoint
  // Last: its thread sends on the MIDI endpoint through the members above.
  midi::InterfaceMidi midi_{
      [this](const std::uint32_t* packets, std::size_t count) { return SendMidiIn(packets, count); },
      [this] { MidiOutTaken(); }};
};

}  // namespace hardware::usb
