#pragma once

#include <memory>

#include "HTTPProxy/Packet.h"

namespace HTTPProxy {

// Where a program's outgoing packets go: each program implements it over its
// driver client, passing the packet's WireSize() bytes to the interface as
// device command 128. An exception from Send passes out of the stream write
// that caused it.
class Sender {
 public:
  virtual ~Sender() = default;
  virtual void Send(std::unique_ptr<Packet> packet) = 0;
};

}  // namespace HTTPProxy
