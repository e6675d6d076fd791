#pragma once
// An output stream that cuts one message into packets: every packet but the
// last carries kMaxPayload bytes (unless the stream was flushed), and the last
// one, sent when the buffer goes away, carries the rest and kLastPacket.

#include <cstdint>
#include <memory>
#include <ostream>
#include <streambuf>

#include "HTTPProxy/Packet.h"
#include "HTTPProxy/Sender.h"

namespace HTTPProxy {

class OBuf : public std::basic_streambuf<char> {
 public:
  OBuf(std::uint32_t routeTag, std::uint32_t messageId, std::shared_ptr<Sender> sink);
  // Sends the last packet. A sink that throws here is logged, not passed on:
  // the message then ends without its last packet and the answer times out.
  ~OBuf() override;
  OBuf(const OBuf&) = delete;
  OBuf& operator=(const OBuf&) = delete;

  // The last packet, when it goes, tells the receiver the message failed.
  void MarkAborted() { aborted_ = true; }

 protected:
  int_type overflow(int_type character) override;
  int sync() override;

 private:
  // Sends the packet being filled (if any) and, when asked, starts the next.
  void Flush(bool startNext);

  std::uint32_t routeTag_;
  std::uint32_t messageId_;
  std::uint16_t nextSequence_ = 0;
  std::shared_ptr<Sender> sink_;
  std::unique_ptr<Packet> packet_;
  bool aborted_ = false;
};

class OStream : public std::basic_ostream<char> {
 public:
  OStream(std::uint32_t routeTag, std::uint32_t messageId, std::shared_ptr<Sender> sink);
  ~OStream() override;
  OStream(const OStream&) = delete;
  OStream& operator=(const OStream&) = delete;

  // Sends the last packet now; later writes fail.
  void Close();
  // Ends the message as failed, so the receiver drops what it has of it.
  void Abort();

 private:
  std::unique_ptr<OBuf> buffer_;
};

}  // namespace HTTPProxy
