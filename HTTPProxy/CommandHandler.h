#pragma once

#include "HTTPProxy/Packet.h"

namespace HTTPProxy {

// Receives the packets of one answer message, in arrival order.
class CommandHandler {
 public:
  enum Result : int { kMorePackets = 0, kComplete = 1, kFailed = 2 };

  virtual ~CommandHandler() = default;
  virtual int HandlePacket(const Packet& packet) = 0;
  // Ends the message as failed.
  virtual void Abort() = 0;
  // Whether the handler can be dropped (its reader went away or gave up).
  virtual bool IsFinished() { return false; }
};

}  // namespace HTTPProxy
