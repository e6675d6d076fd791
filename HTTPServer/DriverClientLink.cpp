#include "HTTPServer/DriverClientLink.h"

#include <utility>

#include "WDM/public/ClientRecords.h"

DriverClientLink::DriverClientLink(std::uint32_t serviceId)
    // Its only taker of answers is the proxy receiver, which never waits, so
    // the ring reader delivers to it directly.
    : client_(NetIOServiceClient::Create(NetIOService(serviceId), kClientTypeHTTP, this, ClientEvent,
                                         HTTPResponseDelivery::kReaderThread)) {}

DriverClientLink::~DriverClientLink() { Close(); }

bool DriverClientLink::Open(EventCallback callback) {
  if (client_->IsOpen()) {
    return false;
  }
  callback_ = std::move(callback);
  if (!client_->Open()) {
    return false;
  }
  std::lock_guard lock(mutex_);
  sending_ = true;
  return true;
}

void DriverClientLink::Close() {
  {
    // Once no send is under way and none can start, the client may go; it is
    // closed outside the lock, as its callback thread is waited for.
    std::lock_guard lock(mutex_);
    sending_ = false;
  }
  client_->Close();
}

bool DriverClientLink::SendDeviceCommand(std::uint32_t command, const void* data, std::uint32_t length) {
  std::lock_guard lock(mutex_);
  return command <= 0xFF && sending_ &&
         client_->SendDeviceCommand(static_cast<std::uint8_t>(command), data, length);
}

void DriverClientLink::ClientEvent(void* link, std::uint32_t type, const void* data, std::uint32_t size) {
  auto* self = static_cast<DriverClientLink*>(link);
  if (self->callback_) {
    self->callback_(type, data, size);
  }
}
