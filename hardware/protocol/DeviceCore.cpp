/*
 * Turns a command packet into a reply in three steps: HandleCommand checks the length field,
 * Answer acts on the command under lock_ and yields the payload, and MakeResponsePacket frames it
 * with the command's token and code. Handler and watcher run after lock_ is released, so they can
 * read the state or queue packets. Proxy packets share one queue with two exits: AnnounceLocked
 * sends the first of a chain unasked, and command 129 takes those that follow.
 */
#include "hardware/protocol/DeviceCore.h"

#include <cstring>

namespace hardware::protocol {

namespace {

// Assembles the value byte by byte, so the pointer needs no alignment. Widening before the shift
// keeps a top byte of 0x80 or more out of a signed int's sign bit.
uint32_t ReadU32(const uint8_t* bytes) {
  return uint32_t{bytes[0]} | (uint32_t{bytes[1]} << 8) | (uint32_t{bytes[2]} << 16) | (uint32_t{bytes[3]} << 24);
}

uint64_t ReadU64(const uint8_t* bytes) { return uint64_t{ReadU32(bytes)} | (uint64_t{ReadU32(bytes + 4)} << 32); }

uint16_t ReadU16(const uint8_t* bytes) { return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8)); }

// A proxy packet's payload length (u16 at 18); a packet too short for its header counts as empty.
uint16_t ProxyPayloadLength(const Bytes& packet) { return packet.size() < 20 ? 0 : ReadU16(packet.data() + 18); }

}  // namespace

Bytes MakeResponsePacket(uint8_t token, uint8_t second, const uint8_t* payload, size_t length) {
  // A longer payload is cut without notice: 4088 bytes plus two 4-byte headers make exactly 4096,
  // which also fits the 16-bit length field.
  if (length > kMaxReplyPayload) length = kMaxReplyPayload;
  auto total = static_cast<uint16_t>(length + 2 * kHeaderBytes);
  Bytes packet(total);
  packet[0] = token;
  packet[1] = second;
  packet[2] = static_cast<uint8_t>(total);
  packet[3] = static_cast<uint8_t>(total >> 8);
  // An empty reply may come with a null pointer, which memcpy must not be given even for zero
  // bytes.
  if (length) std::memcpy(packet.data() + kHeaderBytes, payload, length);
  std::memcpy(packet.data() + total - kHeaderBytes, packet.data(), kHeaderBytes);
  return packet;
}

DeviceCore::DeviceCore(std::string uid) : uid_(std::move(uid)) {}

std::optional<Bytes> DeviceCore::HandleCommand(const uint8_t* packet, size_t length) {
  if (length < kHeaderBytes || length > kMaxPacketBytes) return std::nullopt;
  uint16_t declared = ReadU16(packet + 2);
  // Bytes past the declared length are ignored. A declared length below 4 has to stop here, or the
  // subtraction below would wrap to a huge payload size.
  if (declared < kHeaderBytes || declared > length) return std::nullopt;
  Bytes reply = Answer(packet[1], packet + kHeaderBytes, declared - kHeaderBytes);
  return MakeResponsePacket(packet[0], packet[1], reply.data(), reply.size());
}

Bytes DeviceCore::Answer(uint8_t command, const uint8_t* payload, size_t length) {
  std::function<void(const Bytes&)> forward;
  Bytes reply;
  bool audioChanged = false;
  {
    std::lock_guard guard(lock_);
    switch (command) {
      case kReadUID:
        reply.assign(uid_.begin(), uid_.end());
        break;
      case kHostHello:
        // A hello of any length other than 8 changes nothing, yet the host still gets an empty
        // reply.
        if (length == state_.announcement.size()) {
          std::memcpy(state_.announcement.data(), payload, length);
          state_.helloReceived = true;
          state_.hostStarted = true;
        }
        break;
      case kSetInterruptInterval:
        if (length >= 4) state_.interruptInterval = ReadU32(payload);
        break;
      case kHostStop:
        // The DMA tables stay, so a later start can run without sending them again.
        state_.hostStarted = false;
        state_.audioRunning = false;
        state_.midiRunning = false;
        audioChanged = true;
        break;
      case kSetDMATables:
        if (length >= 20) {
          state_.dmaTables = DMATables{ReadU64(payload), ReadU64(payload + 8), ReadU16(payload + 16),
                                       ReadU16(payload + 18)};
        }
        break;
      case kStartAudioDMA:
        // Without tables the start is not counted and audio stays off, though the watcher is still
        // called.
        state_.audioRunning = state_.dmaTables.has_value();
        if (state_.audioRunning) ++state_.audioStarts;
        audioChanged = true;
        break;
      case kStopAudioDMA:
        state_.audioRunning = false;
        audioChanged = true;
        break;
      case kStartMidi:
        state_.midiRunning = true;
        ++state_.midiStarts;
        break;
      case kStopMidi:
        state_.midiRunning = false;
        break;
      case kHTTPProxyRequest:
        forward = proxyRequestHandler_;
        break;
      case kHTTPProxyRead:
        // The host ends its chain at a packet without payload and never routes it,
        // so such a packet (an abort, say) goes out as the start of a new chain.
        if (proxyQueue_.empty() || ProxyPayloadLength(proxyQueue_.front()) == 0) {
          proxyChainRunning_ = false;
        } else {
          reply = std::move(proxyQueue_.front());
          proxyQueue_.pop_front();
        }
        break;
      case kResetHostCommands:
        ++state_.resets;
        break;
      default:
        break;
    }
  }
  if (audioChanged) {
    // Holding watcherLock_ during the call makes SetAudioWatcher wait for it, so the watcher must
    // not replace itself from inside.
    std::lock_guard guard(watcherLock_);
    if (audioWatcher_) audioWatcher_();
  }
  if (forward) forward(Bytes(payload, payload + length));
  return reply;
}

std::optional<Bytes> DeviceCore::QueueProxyPacket(Bytes proxyPacket) {
  std::lock_guard guard(lock_);
  proxyQueue_.push_back(std::move(proxyPacket));
  return AnnounceLocked();
}

std::optional<Bytes> DeviceCore::TakeAnnouncement() {
  std::lock_guard guard(lock_);
  return AnnounceLocked();
}

std::optional<Bytes> DeviceCore::AnnounceLocked() {
  // The caller holds lock_. While a chain runs the host fetches packets itself, so nothing is
  // announced.
  if (proxyChainRunning_ || proxyQueue_.empty()) return std::nullopt;
  proxyChainRunning_ = true;
  Bytes packet = std::move(proxyQueue_.front());
  proxyQueue_.pop_front();
  // Tokens run from 0x80 to 0xBF and start over. The 8-bit counter wraps at 256, a multiple of 64,
  // so the sequence has no jump there.
  const auto token = static_cast<uint8_t>(kUnsolicitedToken | (unsolicitedCount_++ & kUnsolicitedCountMask));
  return MakeResponsePacket(token, kSubtypeHTTPProxy, packet.data(), packet.size());
}

void DeviceCore::SetProxyRequestHandler(std::function<void(const Bytes&)> handler) {
  std::lock_guard guard(lock_);
  proxyRequestHandler_ = std::move(handler);
}

void DeviceCore::SetAudioWatcher(std::function<void()> watcher) {
  std::lock_guard guard(watcherLock_);
  audioWatcher_ = std::move(watcher);
}

HostState DeviceCore::State() {
  std::lock_guard guard(lock_);
  return state_;
}

}  // namespace hardware::protocol
