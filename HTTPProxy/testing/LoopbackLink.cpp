/*
 * Carries commands into the interface on the caller's thread and answers back to receivers on the
 * delivery thread. The two directions use separate mutexes, so an answer can be delivered while a
 * command is still being handled. Commands run under the interface lock, so Attach returns only
 * when no command is inside the interface.
 */
#include "HTTPProxy/testing/LoopbackLink.h"

#include <cstring>
#include <utility>

#include "HTTPProxy/DeviceCommandSender.h"

namespace HTTPProxy::loopback {

LoopbackLink::LoopbackLink() {
  delivery_.Start([this](const unsigned char* block, std::size_t messageSize) { Deliver(block, messageSize); });
}

LoopbackLink::~LoopbackLink() { delivery_.Stop(); }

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
  // The count runs from the link's creation and may already have passed the wanted number, hence
  // >= and not ==.
  deliveredChanged_.wait(lock, [&] { return delivered_ >= count; });
}

bool LoopbackLink::SendDeviceCommand(std::uint8_t command, const void* bytes, std::uint32_t length) {
  std::lock_guard lock(interfaceMutex_);
  if (command != kHTTPProxyDeviceCommand || !interface_) {
    return false;
  }
  interface_->HandleCommand(bytes, length);
  return true;
}

void LoopbackLink::Post(std::vector<unsigned char> message) { delivery_.Post(std::move(message)); }

void LoopbackLink::Deliver(const unsigned char* block, std::size_t messageSize) {
  std::uint32_t routeTag = 0;
  // The tag is the packet's first four bytes, so a shorter message cannot be routed.
  if (messageSize < sizeof routeTag || messageSize > hardware::http::testing::RingBlockDelivery::kBlockSize) {
    return;
  }
  std::memcpy(&routeTag, block, sizeof routeTag);
  std::shared_ptr<Receiver> receiver;
  {
    std::lock_guard lock(mutex_);
    const auto client = clients_.find(routeTag);
    if (client == clients_.end()) {
      return;
    }
    receiver = client->second;
  }
  DeliverResponseBlock(*receiver, block, hardware::http::testing::RingBlockDelivery::kBlockSize);
  {
    // Counted after the hand-over returns; messages of a bad size or with an unknown tag left
    // earlier and do not count.
    std::lock_guard lock(mutex_);
    ++delivered_;
  }
  deliveredChanged_.notify_all();
}

}  // namespace HTTPProxy::loopback
