/*
 * Turns the bytes written for one message into numbered packets for a sink. The stream owns the
 * buffer, and the buffer's put area is the payload of the packet being filled, so bytes land where
 * they are sent from. A full payload or a flush sends the packet and starts the next; destroying
 * the buffer sends the last.
 */
#include "HTTPProxy/ProxyStream.h"

#include <exception>

#include "DriverCommon/Log/Log.h"
#include "HTTPProxy/PacketChecksum.h"

namespace HTTPProxy {

OBuf::OBuf(std::uint32_t routeTag, std::uint32_t messageId, std::shared_ptr<Sender> sink)
    : routeTag_(routeTag), messageId_(messageId), sink_(std::move(sink)) {}

OBuf::~OBuf() {
  try {
    if (!packet_) {
      Flush(true);  // a message always has at least one packet
    }
    packet_->flags |= aborted_ ? kLastPacket | kAbortPacket : kLastPacket;
    Flush(false);
  } catch (const std::exception& error) {
    TESSARO_LOG(kLogError, "Could not send the last packet of message %08x: %s", messageId_, error.what());
  } catch (...) {
    TESSARO_LOG(kLogError, "Could not send the last packet of message %08x", messageId_);
  }
}

void OBuf::Flush(bool startNext) {
  if (packet_) {
    packet_->payloadLength = static_cast<std::uint16_t>(pptr() - pbase());
    packet_->checksum = PacketChecksum(*packet_);
    // Send takes the packet away, so the put area lets go of its payload first; if Send throws, no
    // pointer into the lost packet remains.
    setp(nullptr, nullptr);
    sink_->Send(std::move(packet_));
  }
  if (!startNext) {
    return;
  }
  packet_ = std::make_unique<Packet>();
  packet_->routeTag = routeTag_;
  packet_->messageId = messageId_;
  packet_->sequence = nextSequence_++;
  setp(packet_->payload, packet_->payload + kMaxPayload);
}

OBuf::int_type OBuf::overflow(int_type character) {
  Flush(true);
  if (traits_type::eq_int_type(character, traits_type::eof())) {
    return traits_type::not_eof(character);
  }
  return sputc(traits_type::to_char_type(character));
}

int OBuf::sync() {
  Flush(true);
  return 0;
}

OStream::OStream(std::uint32_t routeTag, std::uint32_t messageId, std::shared_ptr<Sender> sink)
    : std::basic_ostream<char>(nullptr),
      buffer_(std::make_unique<OBuf>(routeTag, messageId, std::move(sink))) {
  // The null buffer given to the base set badbit and rdbuf clears it; enabling exceptions before
  // this line would throw.
  rdbuf(buffer_.get());
  // A failing sink is reported to the writer, not only kept in the stream state.
  exceptions(std::ios::badbit);
}

OStream::~OStream() { Close(); }

void OStream::Abort() {
  if (buffer_) {
    buffer_->MarkAborted();
  }
  Close();
}

void OStream::Close() {
  if (!buffer_) {
    return;
  }
  // Detaching the buffer sets badbit, which would throw while exceptions are on.
  exceptions(std::ios::goodbit);
  rdbuf(nullptr);
  buffer_.reset();
}

}  // namespace HTTPProxy
