/*
 * Connects the bus to the parts of one simulated interface. A command goes to the protocol core,
 * and its reply passes the fault queue before it leaves in packet-size pieces; MIDI transfers and
 * isochronous packets go to the MIDI side and to the attached audio. lock_ guards the bus
 * function, the removal flag and the fault state, and is released before audioLock_ is taken,
 * because audio code may call back into SignalPeriod. sendLock_ is taken before lock_ and keeps
 * the pieces of command endpoint messages together.
 */
#include "hardware/usb/UsbInterface.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "platform/usb/UsbFunction.h"

namespace hardware::usb {

namespace {

constexpr UCHAR kSetTimerPollingInterval = 1;
constexpr std::size_t kMidiPacketBytes = 4;
constexpr std::uint16_t kMidiEndpointBytes = 512;
constexpr std::size_t kProxyLengthOffset = 4 + 18;  // in an unsolicited message: header, then the proxy header's field

// The lambda takes unsigned char because toupper is undefined for negative values other than EOF.
std::string Upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text;
}

}  // namespace

UsbInterface::UsbInterface(std::string uid, UsbModel model) : core_(std::move(uid)), model_(std::move(model)) {}

void UsbInterface::Attach(std::shared_ptr<platform::usb::UsbFunction> function) {
  std::lock_guard guard(lock_);
  function_ = std::move(function);
}

// Hands out a shared copy, so callers use the function without holding lock_ and it stays alive
// meanwhile. Null before Attach and after Remove.
std::shared_ptr<platform::usb::UsbFunction> UsbInterface::Function() {
  std::lock_guard guard(lock_);
  return removed_ ? nullptr : function_;
}

// The flag is set first, so that Function() gives null from then on. Taking audioLock_ afterwards
// waits for an audio call in progress on another thread.
void UsbInterface::Remove() {
  {
    std::lock_guard guard(lock_);
    removed_ = true;
  }
  std::lock_guard audioGuard(audioLock_);
  audio_ = nullptr;
}

// Waits for a running audio call, so the previous audio is no longer in use by the bus's threads
// when this returns.
void UsbInterface::SetAudio(IsochronousAudio* audio) {
  std::lock_guard guard(audioLock_);
  audio_ = audio;
}

std::vector<std::uint8_t> UsbInterface::Descriptor(UCHAR type, UCHAR index) {
  switch (type) {
    case USB_DEVICE_DESCRIPTOR_TYPE:
      return DeviceDescriptor(model_);
    case USB_CONFIGURATION_DESCRIPTOR_TYPE:
      // A model with two configurations returns the same bytes for index 0 and 1; an index past
      // the count gets an empty result.
      return index < model_.configurations ? ConfigurationDescriptor(model_) : Bytes{};
    case USB_STRING_DESCRIPTOR_TYPE:
      if (index == 0) return LanguageDescriptor();
      if (index == kProductString) return StringDescriptor(model_.product);
      // The serial number is the identifier in upper case, as the interface's label shows it.
      if (index == kSerialString) return StringDescriptor(Upper(core_.Uid()));
      return {};
    default:
      return {};
  }
}

bool UsbInterface::SetAlternate(UCHAR interfaceNumber, UCHAR alternate) {
  bool on;
  bool changed;
  {
    std::lock_guard guard(lock_);
    if (removed_) return false;
    // Streaming is on only while both interfaces are at alternate 1. Selecting input and then
    // output reports one change, at the second call; leaving either one reports off.
    const bool before = inputStreaming_ && outputStreaming_;
    if (interfaceNumber == kStreamingInputInterface) inputStreaming_ = alternate == 1;
    if (interfaceNumber == kStreamingOutputInterface) outputStreaming_ = alternate == 1;
    on = inputStreaming_ && outputStreaming_;
    changed = on != before;
  }
  if (changed) {
    std::lock_guard audioGuard(audioLock_);
    if (audio_) audio_->StreamingChanged(on);
  }
  return true;
}

USBD_STATUS UsbInterface::VendorRequest(UCHAR request, USHORT value, USHORT) {
  if (request != kSetTimerPollingInterval) return USBD_STATUS_STALL_PID;
  interruptInterval_.store(value);
  return USBD_STATUS_SUCCESS;
}

std::uint32_t UsbInterface::InterruptInterval() { return interruptInterval_.load(); }

void UsbInterface::SignalPeriod() {
  if (auto function = Function()) function->SendIn(kInterruptIn, {1, 1, 0, 0, 0, 0});
}

void UsbInterface::InjectCommandFault(CommandFault fault, int count, LONG status) {
  std::lock_guard guard(lock_);
  faults_.push_back({fault, count, status});
}

void UsbInterface::InjectPacketErrors(int count, LONG status) {
  std::lock_guard guard(lock_);
  packetErrors_ = count;
  packetErrorStatus_ = status;
}

void UsbInterface::StopFilling(bool stop, std::uint64_t microframes) {
  std::lock_guard guard(lock_);
  stopFilling_ = stop;
  stopFillingFor_ = microframes;
  // The end is unknown here, as no microframe is at hand; zero makes IsochronousIn work it out at
  // the next input packet. A repeated stop therefore starts its time over.
  stopFillingUntil_ = 0;
}

void UsbInterface::FailAudioRequests(int count, LONG status) {
  // Whole requests are failed by the bus function; InjectPacketErrors instead marks single
  // packets, which IsochronousIn reports.
  if (auto function = Function()) function->FailIsochronous(kAudioIn, status, count);
}

void UsbInterface::Inject(const UsbFault& fault) {
  switch (fault.kind) {
    case UsbFault::Kind::kAudioRequest:
      FailAudioRequests(fault.count, USBD_STATUS_DATA_OVERRUN);
      break;
    case UsbFault::Kind::kAudioPackets:
      InjectPacketErrors(fault.count, USBD_STATUS_DATA_OVERRUN);
      break;
    case UsbFault::Kind::kStopFilling:
      StopFilling(true, fault.microframes);
      break;
    case UsbFault::Kind::kFill:
      StopFilling(false);
      break;
    case UsbFault::Kind::kStall:
      InjectCommandFault(CommandFault::kStall, fault.count);
      break;
    case UsbFault::Kind::kBadEpilogue:
      InjectCommandFault(CommandFault::kBadEpilogue, fault.count);
      break;
  }
}

// Uses up one count of the oldest fault, so queued faults apply one after the other. A count of 2
// serves two replies and is then removed. With an empty queue the status is left untouched.
CommandFault UsbInterface::TakeFault(LONG* status) {
  std::lock_guard guard(lock_);
  if (faults_.empty()) return CommandFault::kNone;
  Fault& front = faults_.front();
  const CommandFault fault = front.fault;
  *status = front.status;
  if (--front.count <= 0) faults_.pop_front();
  return fault;
}

// With 512-byte packets, 600 bytes leave as 512 and 88, and 1024 bytes as 512, 512 and an empty
// packet. The loop runs at least once, so an empty message still sends one empty packet.
void UsbInterface::SendMessage(UCHAR endpoint, const protocol::Bytes& message, std::uint16_t packetBytes) {
  auto function = Function();
  if (!function) return;
  std::size_t at = 0;
  do {
    const std::size_t piece = std::min<std::size_t>(packetBytes, message.size() - at);
    function->SendIn(endpoint, protocol::Bytes(message.begin() + at, message.begin() + at + piece));
    at += piece;
    // A message that fills its last packet is ended by an empty one.
    if (at == message.size() && piece == packetBytes) function->SendIn(endpoint, {});
  } while (at < message.size());
}

USBD_STATUS UsbInterface::TransferOut(UCHAR endpoint, const std::uint8_t* data, ULONG length) {
  if (!Function()) return USBD_STATUS_DEVICE_GONE;
  if (endpoint == kMidiOut) {
    // Whole event packets only; a torn tail is no event.
    std::vector<std::uint32_t> packets(length / kMidiPacketBytes);
    // Ten bytes make two packets, so 8 are copied and 2 dropped. Copying also spares the MIDI side
    // from reading words at an unaligned address.
    std::memcpy(packets.data(), data, packets.size() * kMidiPacketBytes);
    // A slow interface refuses the data until it has taken it: the transfer ends then.
    return midi_.FromHost(packets.data(), packets.size()) ? USBD_STATUS_SUCCESS : USBD_STATUS_PENDING;
  }
  if (endpoint != kCommandOut) return USBD_STATUS_STALL_PID;
  auto reply = core_.HandleCommand(data, length);
  // A command without a reply uses up no fault, since faults are counted in replies.
  if (!reply) return USBD_STATUS_SUCCESS;
  LONG failure = 0;
  const CommandFault fault = TakeFault(&failure);
  // Held until the announcement is out, so a proxy packet from another thread can't slip between
  // the reply's pieces or between reply and announcement.
  std::lock_guard sendGuard(sendLock_);
  switch (fault) {
    // The OUT transfer still succeeds: the host sees its command accepted and only its read stays
    // unanswered.
    case CommandFault::kDrop:
      return USBD_STATUS_SUCCESS;
    case CommandFault::kFail:
    case CommandFault::kStall:
      if (auto function = Function()) {
        function->FailIn(kCommandIn, fault == CommandFault::kStall ? USBD_STATUS_STALL_PID : failure);
      }
      return USBD_STATUS_SUCCESS;
    case CommandFault::kBadEpilogue:
      // Inverting all eight bits of the last byte guarantees that it differs from what the core
      // wrote.
      reply->back() ^= 0xFF;
      break;
    // Bytes 2 and 3 take the false length, low byte first: a reply of 8 bytes claims 24, while the
    // bytes sent stay 8.
    case CommandFault::kLengthBeyond:
      (*reply)[2] = static_cast<std::uint8_t>(reply->size() + 16);
      (*reply)[3] = static_cast<std::uint8_t>((reply->size() + 16) >> 8);
      break;
    // This fault alters unsolicited messages in SendProxyPacket; a command reply goes out
    // unchanged.
    case CommandFault::kProxyLengthBeyond:
    case CommandFault::kNone:
      break;
  }
  SendMessage(kCommandIn, *reply, model_.commandPacketBytes);
  if (auto announcement = core_.TakeAnnouncement()) SendMessage(kCommandIn, *announcement, model_.commandPacketBytes);
  return USBD_STATUS_SUCCESS;
}

// Completes the transfer that TransferOut left pending. It reads function_ directly because
// Function() gives null once the interface is removed.
void UsbInterface::MidiOutTaken() {
  std::shared_ptr<platform::usb::UsbFunction> function;
  {
    // Even after removal: the function then has nothing left to complete.
    std::lock_guard guard(lock_);
    function = function_;
  }
  if (function) function->CompleteOut(kMidiOut, USBD_STATUS_SUCCESS);
}

// Reports every packet as sent even when the interface is gone and SendMessage drops them, so the
// MIDI side isn't held up.
std::size_t UsbInterface::SendMidiIn(const std::uint32_t* packets, std::size_t count) {
  protocol::Bytes bytes(count * kMidiPacketBytes);
  std::memcpy(bytes.data(), packets, bytes.size());
  SendMessage(kMidiIn, bytes, kMidiEndpointBytes);
  return count;
}

void UsbInterface::SendProxyPacket(protocol::Bytes packet) {
  auto message = core_.QueueProxyPacket(std::move(packet));
  if (!message) return;
  std::lock_guard sendGuard(sendLock_);
  // Both length bytes, at offsets 22 and 23, must exist before they are overwritten, so the
  // message needs at least 24 bytes.
  if (message->size() > kProxyLengthOffset + 1) {
    std::lock_guard guard(lock_);
    // Only the front fault is looked at; one of another kind stays in place for the next command
    // reply.
    if (!faults_.empty() && faults_.front().fault == CommandFault::kProxyLengthBeyond) {
      (*message)[kProxyLengthOffset] = 0xF0;
      (*message)[kProxyLengthOffset + 1] = 0x0F;
      if (--faults_.front().count <= 0) faults_.pop_front();
    }
  }
  SendMessage(kCommandIn, *message, model_.commandPacketBytes);
}

USBD_STATUS UsbInterface::IsochronousIn(UCHAR endpoint, std::uint64_t microframe, std::uint8_t* packet, ULONG capacity,
                                        ULONG* length) {
  *length = 0;
  {
    std::lock_guard guard(lock_);
    if (removed_ || endpoint != kAudioIn) return USBD_STATUS_DEVICE_GONE;
    // Packet errors come before the stop, so a timed stop that hasn't begun starts counting after
    // they are used up.
    if (packetErrors_ > 0) {
      --packetErrors_;
      return packetErrorStatus_;
    }
    // The time starts with the first packet asked for after the stop. Beginning at microframe 1000
    // for 80, packets 1000 to 1079 are empty and 1080 is filled again. A stop without a duration
    // keeps the end at 0 and lasts until it is told to fill.
    if (stopFilling_ && stopFillingFor_ != 0 && stopFillingUntil_ == 0)
      stopFillingUntil_ = microframe + stopFillingFor_;
    if (stopFilling_ && stopFillingUntil_ != 0 && microframe >= stopFillingUntil_) stopFilling_ = false;
    if (stopFilling_) return USBD_STATUS_SUCCESS;
  }
  std::lock_guard audioGuard(audioLock_);
  if (audio_) *length = audio_->FillInput(microframe, packet, capacity);
  return USBD_STATUS_SUCCESS;
}

void UsbInterface::IsochronousOut(UCHAR endpoint, std::uint64_t microframe, const std::uint8_t* packet, ULONG length) {
  if (endpoint != kAudioOut) return;
  std::lock_guard audioGuard(audioLock_);
  if (audio_) audio_->TakeOutput(microframe, packet, length);
}

}  // namespace hardware::usb
