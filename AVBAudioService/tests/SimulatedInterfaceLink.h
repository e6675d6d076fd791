#pragma once
// Joins fake 'KERN' clients to a simulated interface: answers reach the
// client's callback only while it is open, and closing it waits for a
// delivery in progress, as the driver client library does.

#include <memory>
#include <mutex>

#include "AVBAudioService/tests/FakeKernelClient.h"
#include "DriverCommon/tests/InterfaceLoopback.h"

class SimulatedInterfaceLink {
 public:
  static constexpr const char* kUid = InterfaceLoopback::kUid;

  explicit SimulatedInterfaceLink(std::shared_ptr<FakeDriverSide> side)
      : side_(std::move(side)), loopback_([this](const void* block, std::size_t size) { Deliver(block, size); }) {
    side_->sendDeviceCommand = [this](std::uint32_t command, const void* bytes, std::uint32_t length) {
      return loopback_.SendDeviceCommand(command, bytes, length);
    };
  }

  hardware::http::InterfaceHttp& interface() { return loopback_.interface(); }

 private:
  void Deliver(const void* block, std::size_t size) {
    std::lock_guard delivering(side_->deliveryMutex);
    KernelClient::Callback callback;
    void* user;
    bool open;
    {
      std::lock_guard lock(side_->mutex);
      callback = side_->callback;
      user = side_->user;
      open = side_->open;
    }
    if (callback != nullptr && open) {
      callback(user, kHTTPResponseBlock, block, static_cast<std::uint32_t>(size));
    }
  }

  std::shared_ptr<FakeDriverSide> side_;
  InterfaceLoopback loopback_;
};
