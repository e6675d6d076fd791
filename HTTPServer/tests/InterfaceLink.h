#pragma once
// A simulated interface behind a driver client, standing in for the kernel
// driver: device command 128 reaches the interface, and its answer packets
// come back one 4096-byte ring block at a time on a delivery thread.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "HTTPServer/DeviceClientLink.h"
#include "hardware/http/InterfaceHttp.h"
#include "hardware/http/UnsolicitedMessageQueue.h"
#include "hardware/http/testing/RingBlockDelivery.h"

namespace httpserver_testing {

class InterfaceLink : public DeviceClientLink, public hardware::http::UnsolicitedMessageQueue {
 public:
  InterfaceLink(const std::string& uid, hardware::http::InterfaceHttpSettings settings)
      : interface_(uid, *this, std::move(settings)) {}
  ~InterfaceLink() override { Close(); }

  bool Open(EventCallback callback) override {
    return !refuseOpen && delivery_.Start([callback = std::move(callback)](const unsigned char* block, std::size_t) {
      callback(0, block, static_cast<std::uint32_t>(hardware::http::testing::RingBlockDelivery::kBlockSize));
    });
  }
  void Close() override { delivery_.Stop(); }
  bool SendDeviceCommand(std::uint32_t command, const void* data, std::uint32_t length) override {
    if (command != 128) {
      return false;
    }
    if (!pulled) {
      interface_.HandleCommand(data, length);
    }
    return true;
  }
  void Post(std::vector<unsigned char> message) override {
    ++answers;
    delivery_.Post(std::move(message));
  }

  hardware::http::InterfaceHttp& interface() { return interface_; }
  bool refuseOpen = false;
  // Commands go nowhere, as when the interface has been pulled.
  bool pulled = false;
  // Packets the interface has sent back.
  std::atomic<int> answers{0};

 private:
  hardware::http::testing::RingBlockDelivery delivery_;
  // Destroyed first, while the queue it posts to still exists.
  hardware::http::InterfaceHttp interface_;
};

}  // namespace httpserver_testing
