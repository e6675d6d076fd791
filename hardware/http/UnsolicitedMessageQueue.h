#pragma once

#include <vector>

namespace hardware::http {

// Where the interface puts messages it sends on its own: the host's driver
// fetches them (device command 129) and routes each by its route tag. Each
// message here is one HTTP proxy answer packet (header and payload).
class UnsolicitedMessageQueue {
 public:
  virtual ~UnsolicitedMessageQueue() = default;
  virtual void Post(std::vector<unsigned char> message) = 0;
};

}  // namespace hardware::http
