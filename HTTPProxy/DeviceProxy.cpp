/*
 * Joins a forwarder and a receiver to a driver client that can be attached and detached while
 * requests are running. Outgoing packets pass through a shared gate holding the client pointer,
 * and client events bring answer blocks back to the receiver. Stop closes the gate before it fails
 * the awaited answers.
 */
#include "HTTPProxy/DeviceProxy.h"

#include <utility>

#include "DriverCommon/Client/ClientCallbacks.h"
#include "HTTPProxy/DeviceCommandSender.h"
#include "WDM/public/ControlRecords.h"

namespace HTTPProxy {

// The lambda holds the gate rather than the proxy, so a forwarder that outlives the proxy finds a
// null client, not a dangling pointer.
DeviceProxy::DeviceProxy(std::uint32_t routeTag, std::string prefix)
    : forwarder_(std::make_shared<ForwarderProcessor>(
          routeTag,
          std::make_shared<DeviceCommandSender>(
              [gate = gate_](std::uint8_t command, const void* bytes, std::uint32_t length) {
                return gate->Send(command, bytes, length);
              }),
          receiver_, std::move(prefix))) {}

DeviceProxy::~DeviceProxy() { Stop(); }

void DeviceProxy::Start(NetIOServiceClient& client) {
  {
    std::lock_guard lock(gate_->mutex);
    gate_->client = &client;
  }
  receiver_->Start();
}

void DeviceProxy::Stop() {
  {
    std::lock_guard lock(gate_->mutex);
    gate_->client = nullptr;
  }
  receiver_->CloseAll();
}

bool DeviceProxy::Gate::Send(std::uint8_t command, const void* bytes, std::uint32_t length) {
  // Held through the whole command, which is what makes Stop wait for a send under way.
  std::lock_guard lock(mutex);
  return client && client->SendDeviceCommand(command, bytes, length);
}

void DeviceProxy::ClientEvent(void* proxy, std::uint32_t type, const void* data, std::uint32_t size) {
  static_cast<DeviceProxy*>(proxy)->HandleClientEvent(type, data, size);
}

void DeviceProxy::HandleClientEvent(std::uint32_t type, const void* data, std::uint32_t size) {
  if (type == kHTTPResponseBlock) {
    DeliverResponseBlock(*receiver_, data, size);
  } else if (type == kAdapterStopping) {
    FailWaitingAnswers();
  }
}

void DeviceProxy::FailWaitingAnswers() { receiver_->CloseAll(); }

}  // namespace HTTPProxy
