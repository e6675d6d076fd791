#include "HTTPProxy/testing/LoopbackLink.h"

#include <algorithm>
#include <array>
#include <cstring>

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

void LoopbackLink::Send(std::unique_ptr<Packet> packet) {
  std::lock_guard lock(interfaceMutex_);
  if (interface_) {
    interface_->HandleCommand(packet->Bytes(), packet->WireSize());
  }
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
    Packet packet{};
    if (message.size() < kPacketHeaderSize || message.size() > kRingSlotSize) {
      continue;
    }
    std::array<unsigned char, kRingSlotSize> slot{};
    std::memcpy(slot.data(), message.data(), message.size());
    if (!ReadPacket(slot.data(), slot.size(), packet)) {
      continue;
    }
    const auto client = clients_.find(packet.routeTag);
    if (client == clients_.end()) {
      continue;
    }
    const std::shared_ptr<Receiver> receiver = client->second;
    lock.unlock();
    receiver->HandlePacket(packet);
    lock.lock();
    ++delivered_;
    deliveredChanged_.notify_all();
  }
}

}  // namespace HTTPProxy::loopback
