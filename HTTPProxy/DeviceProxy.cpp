#include "HTTPProxy/DeviceProxy.h"

#include <utility>

#include "DriverCommon/ClientCallbacks.h"
#include "HTTPProxy/DeviceCommandSender.h"
#include "WDM/public/ControlRecords.h"

namespace HTTPProxy {

DeviceProxy::DeviceProxy(const NetIOService& service, std::uint32_t clientType, std::string prefix)
    // The receiver only hands each packet to its answer's stream, so the ring
    // reader may deliver to it directly.
    : client_(NetIOServiceClient::Create(service, clientType, receiver_.get(), ClientEvent,
                                         HTTPResponseDelivery::kReaderThread)),
      forwarder_(std::make_shared<ForwarderProcessor>(
          clientType,
          std::make_shared<DeviceCommandSender>(
              [link = link_](std::uint32_t command, const void* bytes, std::uint32_t length) {
                return link->Send(command, bytes, length);
              }),
          receiver_, std::move(prefix))) {}

DeviceProxy::~DeviceProxy() { Close(); }

bool DeviceProxy::Open() {
  if (!client_->Open()) return false;
  {
    std::lock_guard lock(link_->mutex);
    link_->client = client_.get();
  }
  receiver_->Start();
  return true;
}

void DeviceProxy::Close() {
  {
    std::lock_guard lock(link_->mutex);
    link_->client = nullptr;
  }
  // The client's response thread has stopped once Close returns, so no packet
  // meets the receiver while it fails what is pending.
  client_->Close();
  receiver_->CloseAll();
}

bool DeviceProxy::Link::Send(std::uint32_t command, const void* bytes, std::uint32_t length) {
  std::lock_guard lock(mutex);
  return client && client->SendDeviceCommand(static_cast<std::uint8_t>(command), bytes, length);
}

void DeviceProxy::ClientEvent(void* receiver, std::uint32_t type, const void* data, std::uint32_t size) {
  if (type == kHTTPResponseBlock) {
    DeliverResponseBlock(*static_cast<Receiver*>(receiver), data, size);
  } else if (type == kAdapterStopping) {
    // The interface is going: nothing more will answer, so nobody waits out the 15 s.
    static_cast<Receiver*>(receiver)->CloseAll();
  }
}

}  // namespace HTTPProxy
