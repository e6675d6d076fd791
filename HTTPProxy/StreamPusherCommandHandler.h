#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "HTTP/Streamable.h"
#include "HTTPProxy/CommandHandler.h"

namespace HTTPProxy {

// Checks each packet of an answer (sequence, length, checksum, flags) and pushes
// its payload into the stream that the forwarder reads.
class StreamPusherCommandHandler : public CommandHandler {
 public:
  explicit StreamPusherCommandHandler(std::unique_ptr<quvo::StreamPusher> pusher);

  int HandlePacket(const Packet& packet) override;
  void Abort() override;
  bool IsFinished() override;

 private:
  // HandlePacket runs on the delivery thread while Abort may come from a
  // receiver being closed on another; the pusher is released by one and used
  // by the other only under this lock.
  std::mutex mutex_;
  std::uint16_t expectedSequence_ = 0;
  std::unique_ptr<quvo::StreamPusher> pusher_;
};

}  // namespace HTTPProxy
