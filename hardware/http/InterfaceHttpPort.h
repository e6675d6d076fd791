#pragma once
// Joins a simulated interface's command core to its HTTP side: every
// command-128 payload goes to the interface's HTTP proxy end, and every answer
// packet goes back to the host through the bus front end, which announces it
// as an unsolicited message or leaves it for the host to read (command 129).

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "hardware/http/InterfaceHttp.h"
#include "hardware/protocol/DeviceCore.h"

namespace hardware::http {

class InterfaceHttpPort final : private UnsolicitedMessageQueue {
 public:
  using SendToHost = std::function<void(protocol::Bytes proxyPacket)>;

  // `sendToHost` hands one answer packet to the bus (PcieInterface::SendProxyPacket).
  // The port must go before `core` and whatever `sendToHost` reaches.
  InterfaceHttpPort(protocol::DeviceCore& core, SendToHost sendToHost, InterfaceHttpSettings settings = {});
  ~InterfaceHttpPort() override;
  InterfaceHttpPort(const InterfaceHttpPort&) = delete;
  InterfaceHttpPort& operator=(const InterfaceHttpPort&) = delete;

  InterfaceHttp& Http() { return http_; }

 private:
  // The core calls its request handler outside its own lock, so a command may
  // still be on its way in while the port goes; the gate makes it wait or miss.
  struct Gate {
    std::mutex mutex;
    InterfaceHttp* http = nullptr;
  };

  void Post(std::vector<unsigned char> message) override;

  protocol::DeviceCore& core_;
  SendToHost sendToHost_;
  InterfaceHttp http_;
  std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
};

}  // namespace hardware::http
