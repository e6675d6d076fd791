#pragma once
// A simulated interface joined to a client as the kernel driver joins them:
// device command 128 reaches the interface, and each answer packet comes back
// as one 4096-byte ring block, in order, on a delivery thread of its own.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>

#include "WDM/public/ClientRecords.h"
#include "hardware/http/InterfaceHttp.h"
#include "hardware/http/testing/RingBlockDelivery.h"

class InterfaceLoopback {
 public:
  static constexpr const char* kUid = "0001F2FFFE012345";
  using Deliver = std::function<void(const void* block, std::size_t size)>;

  explicit InterfaceLoopback(Deliver deliver) : interface_(kUid, delivery_) {
    delivery_.Start([deliver = std::move(deliver)](const unsigned char* block, std::size_t) {
      deliver(block, hardware::http::testing::RingBlockDelivery::kBlockSize);
    });
  }

  bool SendDeviceCommand(std::uint8_t command, const void* bytes, std::uint32_t length) {
    commands_.fetch_add(1);
    if (command != kHTTPProxyDeviceCommand) {
      return false;
    }
    interface_.HandleCommand(bytes, length);
    return true;
  }

  hardware::http::InterfaceHttp& interface() { return interface_; }
  int Commands() const { return commands_.load(); }

 private:
  std::atomic<int> commands_{0};
  // Before the interface: its sending thread may post until it is gone.
  hardware::http::testing::RingBlockDelivery delivery_;
  hardware::http::InterfaceHttp interface_;
};
