#include "HTTPProxy/testing/LoopbackLink.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "HTTPProxy/DeviceCommandSender.h"

namespace HTTPProxy::loopback {

LoopbackLink::LoopbackLink() : delivery_([this] { DeliveryLoop(); }) {}

LoopbackLink::~LoopbackLink() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  posted_.notify_all();
  delivery_.join();
}

void LoopbackLink::Attach(hardware::http::InterfaceHttp* interface) {
  std::lock_guard lock(interfaceMutex_);
  interface_ = interface;
}

void LoopbackLink::AddClient(std::uint32_t routeTag, std::shared_ptr<Receiver> receiver) {
  std::lock_guard lock(mutex_);
  clients_[routeTag] = std::move(receiver);
}

void LoopbackLink::WaitForDelivered(std::size_t count) {
  std::unique_lock lock(mutex_);
  deliveredChanged_.wait(lock, [&] { return delivered_ >= count; });
}

bool LoopbackLink::SendDeviceCommand(std::uint32_t command, const void* bytes, std::uint32_t length) {
  std::lock_guard lock(interfaceMutex_);
  if (command != kCmdHTTPProxyRequest || !interface_) {
    return false;
  }
  interface_->HandleCommand(bytes, length);
  return true;
}

void LoopbackLink::Post(std::vector<unsigned char> message) {
  {
    std::lock_guard lock(mutex_);
    messages_.push_back(std::move(message));
  }
  posted_.notify_all();
}

void LoopbackLink::DeliveryLoop() {
  constexpr std::size_t kRingSlotSize = 4096;
  std::unique_lock lock(mutex_);
  while (true) {
    posted_.wait(lock, [this] { return stopping_ || !messages_.empty(); });
    if (stopping_) {
      return;
    }
    const std::vector<unsigned char> message = std::move(messages_.front());
    messages_.pop_front();
    std::uint32_t routeTag = 0;
    if (message.size() < sizeof routeTag || message.size() > kRingSlotSize) {
      continue;
    }
    std::memcpy(&routeTag, message.data(), sizeof routeTag);
    const auto client = clients_.find(routeTag);
    if (client == clients_.end()) {
      continue;
    }
    const std::shared_ptr<Receiver> receiver = client->second;
    std::array<unsigned char, kRingSlotSize> slot{};
    std::memcpy(slot.data(), message.data(), message.size());
    lock.unlock();
    DeliverResponseBlock(*receiver, slot.data(), slot.size());
    lock.lock();
    ++delivered_;
    deliveredChanged_.notify_all();
  }
}

}  // namespace HTTPProxy::loopback
