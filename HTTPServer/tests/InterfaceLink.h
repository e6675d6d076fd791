#pragma once
// A simulated interface behind a driver client, standing in for the kernel
// driver: device command 128 reaches the interface, and its answer packets
// come back one 4096-byte ring block at a time on a delivery thread.

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "HTTPServer/DeviceClientLink.h"
#include "hardware/http/InterfaceHttp.h"
#include "hardware/http/UnsolicitedMessageQueue.h"

namespace httpserver_testing {

class InterfaceLink : public DeviceClientLink, public hardware::http::UnsolicitedMessageQueue {
 public:
  InterfaceLink(const std::string& uid, hardware::http::InterfaceHttpSettings settings)
      : interface_(uid, *this, std::move(settings)) {}
  ~InterfaceLink() override { Close(); }

  bool Open(EventCallback callback) override {
    std::lock_guard lock(mutex_);
    if (refuseOpen || delivery_.joinable()) {
      return false;
    }
    callback_ = std::move(callback);
    stopping_ = false;
    delivery_ = std::thread([this] { DeliveryLoop(); });
    return true;
  }
  void Close() override {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    posted_.notify_all();
    if (delivery_.joinable()) {
      delivery_.join();
    }
  }
  bool SendDeviceCommand(std::uint32_t command, const void* data, std::uint32_t length) override {
    if (command != 128) {
      return false;
    }
    interface_.HandleCommand(data, length);
    return true;
  }
  void Post(std::vector<unsigned char> message) override {
    {
      std::lock_guard lock(mutex_);
      messages_.push_back(std::move(message));
    }
    posted_.notify_all();
  }

  hardware::http::InterfaceHttp& interface() { return interface_; }
  bool refuseOpen = false;

 private:
  void DeliveryLoop() {
    std::unique_lock lock(mutex_);
    while (true) {
      posted_.wait(lock, [this] { return stopping_ || !messages_.empty(); });
      if (stopping_) {
        return;
      }
      std::vector<unsigned char> message = std::move(messages_.front());
      messages_.pop_front();
      std::array<unsigned char, 4096> block{};
      std::memcpy(block.data(), message.data(), std::min(message.size(), block.size()));
      lock.unlock();
      callback_(0, block.data(), static_cast<std::uint32_t>(block.size()));
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<std::vector<unsigned char>> messages_;
  bool stopping_ = false;
  EventCallback callback_;
  std::thread delivery_;
  // Destroyed first, while the queue it posts to still exists.
  hardware::http::InterfaceHttp interface_;
};

}  // namespace httpserver_testing
