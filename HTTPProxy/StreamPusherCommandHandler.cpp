/*
 * Turns the packets of one answer back into a byte stream. Each packet must pass the sequence,
 * length and checksum tests before its payload is pushed, and the result tells the receiver
 * whether to keep the handler. On failure the caller closes the pusher through Abort, which takes
 * the same non-recursive mutex and so cannot be called from inside HandlePacket.
 */
#include "HTTPProxy/StreamPusherCommandHandler.h"

#include <algorithm>
#include <string>

#include "DriverCommon/Log/Log.h"
#include "HTTPProxy/PacketChecksum.h"

namespace HTTPProxy {
namespace {

// A bad packet may be large and arrive often: its log shows only its start.
constexpr std::size_t kLoggedPayloadBytes = 64;
constexpr std::size_t kBytesPerLine = 16;

// Full lines hold 16 bytes as 32 hex digits; a 40-byte payload gives two of them and a last line
// of 8 bytes.
void LogPayloadExcerpt(const Packet& packet) {
  const std::size_t shown = std::min<std::size_t>(packet.payloadLength, kLoggedPayloadBytes);
  std::string line;
  for (std::size_t i = 0; i < shown; ++i) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(packet.payload[i]));
    line += hex;
    if (line.size() == 2 * kBytesPerLine) {
      TESSARO_LOG(kLogInfo, "%s\n", line.c_str());
      line.clear();
    }
  }
  TESSARO_LOG(kLogInfo, "%s\n", line.c_str());
  if (packet.payloadLength > shown) {
    TESSARO_LOG(kLogInfo, "(%zu more bytes)\n", packet.payloadLength - shown);
  }
}

}  // namespace

StreamPusherCommandHandler::StreamPusherCommandHandler(std::unique_ptr<quvo::StreamPusher> pusher)
    : pusher_(std::move(pusher)) {}

int StreamPusherCommandHandler::HandlePacket(const Packet& packet) {
  std::lock_guard lock(mutex_);
  if (!pusher_) {
    return kFailed;
  }
  // This counter and the sender's are both 16 bits and start at 0, so in a long message they wrap
  // together from 65535 to 0.
  if (packet.sequence != expectedSequence_) {
    TESSARO_LOG(kLogInfo, "We must have missed a packet: expected %d, got %d", expectedSequence_, packet.sequence);
    return kFailed;
  }
  ++expectedSequence_;
  if (packet.payloadLength > kMaxPayload) {
    TESSARO_LOG(kLogInfo, "Got too long packet length %d (packet length must be less than %d)\n",
                packet.payloadLength, static_cast<int>(kMaxPayload));
    return kFailed;
  }
  const std::uint32_t checksum = PacketChecksum(packet);
  if (checksum != packet.checksum) {
    TESSARO_LOG(kLogInfo, "Wrong checksum! for message %08x length %08x wanted %08x got %08x", packet.messageId,
                packet.payloadLength, checksum, packet.checksum);
    LogPayloadExcerpt(packet);
    return kFailed;
  }
  pusher_->Push(packet.payload, packet.payloadLength);
  // An aborted message ends with both flags set, so this test must come before the kLastPacket one
  // or the answer would count as complete.
  if (packet.flags & kAbortPacket) {
    return kFailed;
  }
  if (packet.flags & kLastPacket) {
    pusher_.reset();  // the reader sees the end after the bytes pushed
    return kComplete;
  }
  return kMorePackets;
}

void StreamPusherCommandHandler::Abort() {
  std::lock_guard lock(mutex_);
  if (pusher_) {
    pusher_->Close();
  }
}

bool StreamPusherCommandHandler::IsFinished() {
  std::lock_guard lock(mutex_);
  return !pusher_ || !pusher_->IsOpen();
}

}  // namespace HTTPProxy
