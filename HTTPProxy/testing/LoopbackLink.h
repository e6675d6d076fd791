#pragma once
// The host and a simulated interface joined in one process, standing in for
// the kernel driver: device command 128 from a client reaches the interface, and the interface's answer packets are routed by their route tag to
// that client's receiver on a delivery thread of their own, one 4096-byte
// block at a time, as the HTTP-response ring delivers them.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "HTTPProxy/Receiver.h"
#include "hardware/http/InterfaceHttp.h"
#include "hardware/http/UnsolicitedMessageQueue.h"
#include "hardware/http/testing/RingBlockDelivery.h"

namespace HTTPProxy::loopback {

class LoopbackLink : public hardware::http::UnsolicitedMessageQueue {
 public:
  LoopbackLink();
  ~LoopbackLink() override;

  // The interface that command-128 packets go to; null detaches it.
  void Attach(hardware::http::InterfaceHttp* interface);
  // Answers carrying `routeTag` go to `receiver`; others are dropped.
  void AddClient(std::uint32_t routeTag, std::shared_ptr<Receiver> receiver);

  // Blocks until this many answer packets in all have been handed to receivers.
  void WaitForDelivered(std::size_t count);

  // What a client's kSendDeviceCommand does: command 128 reaches the
  // interface; false for any other command or without an interface.
  bool SendDeviceCommand(std::uint8_t command, const void* bytes, std::uint32_t length);

  void Post(std::vector<unsigned char> message) override;

 private:
  // On the delivery thread: routes one answer packet by its route tag.
  void Deliver(const unsigned char* block, std::size_t messageSize);

  std::mutex interfaceMutex_;
  hardware::http::InterfaceHttp* interface_ = nullptr;

  std::mutex mutex_;
  std::map<std::uint32_t, std::shared_ptr<Receiver>> clients_;
  std::size_t delivered_ = 0;
  std::condition_variable deliveredChanged_;
  // Last: it delivers into the members above until it stops.
  hardware::http::testing::RingBlockDelivery delivery_;
};

}  // namespace HTTPProxy::loopback
