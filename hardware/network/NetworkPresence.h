#pragma once

#include <cstdint>
#include <string>

#include "hardware/http/InterfaceHttpServer.h"
#include "hardware/network/MdnsPublisher.h"
#include "hardware/network/NetworkHttpFront.h"

namespace hardware::network {

// An interface reachable over the network: its pages on `port`, announced as
// "_http._tcp" with TXT "quvo.mdns.type"="netiodevice" and its "uid".
// Withdrawn when destroyed.
class NetworkPresence {
 public:
  // Throws when the port cannot be taken.
  NetworkPresence(http::InterfaceHttpServer& server, const std::string& modelName, const std::string& uid,
                  std::uint16_t port)
      : publisher_(modelName + " " + uid, port, {"quvo.mdns.type=netiodevice", "uid=" + uid}),
        front_(server, port, [this] { return publisher_.HostName(); }) {}

 private:
  MdnsPublisher publisher_;
  NetworkHttpFront front_;  // after the publisher, whose name it asks for
};

}  // namespace hardware::network
