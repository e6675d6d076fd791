/*
 * Connects the core's proxy requests to the HTTP side through a shared gate, which the handler
 * owns jointly and so can still lock after the port has gone.
 */
#include "hardware/http/InterfaceHttpPort.h"

#include <utility>

namespace hardware::http {

InterfaceHttpPort::InterfaceHttpPort(protocol::DeviceCore& core, SendToHost sendToHost, InterfaceHttpSettings settings)
    : core_(core), sendToHost_(std::move(sendToHost)), http_(core.Uid(), *this, std::move(settings)) {
  gate_->http = &http_;
  core_.SetProxyRequestHandler([gate = gate_](const protocol::Bytes& packet) {
    std::lock_guard lock(gate->mutex);
    if (gate->http) gate->http->HandleCommand(packet.data(), packet.size());
  });
}

InterfaceHttpPort::~InterfaceHttpPort() {
  core_.SetProxyRequestHandler(nullptr);
  // Waits for a command already inside; a later one finds null.
  std::lock_guard lock(gate_->mutex);
  gate_->http = nullptr;
}

void InterfaceHttpPort::Post(std::vector<unsigned char> message) { sendToHost_(std::move(message)); }

}  // namespace hardware::http
