#pragma once
// A simulated interface joined to a client as the kernel driver joins them:
// device command 128 reaches the interface, and each answer packet comes back
// as one 4096-byte ring block, in order, on a delivery thread of its own.

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "hardware/http/InterfaceHttp.h"

class InterfaceLoopback : public hardware::http::UnsolicitedMessageQueue {
 public:
  static constexpr const char* kUid = "0001F2FFFE012345";
  using Deliver = std::function<void(const void* block, std::size_t size)>;

  explicit InterfaceLoopback(Deliver deliver)
      : deliver_(std::move(deliver)), interface_(kUid, *this), delivery_([this] { DeliveryLoop(); }) {}
  ~InterfaceLoopback() override {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    posted_.notify_all();
    delivery_.join();
  }

  bool SendDeviceCommand(std::uint32_t command, const void* bytes, std::uint32_t length) {
    commands_.fetch_add(1);
    if (command != 128) {
      return false;
    }
    interface_.HandleCommand(bytes, length);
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
  int Commands() const { return commands_.load(); }

 private:
  void DeliveryLoop() {
    std::unique_lock lock(mutex_);
    while (true) {
      posted_.wait(lock, [this] { return stopping_ || !messages_.empty(); });
      if (stopping_) {
        return;
      }
      const std::vector<unsigned char> message = std::move(messages_.front());
      messages_.pop_front();
      std::array<unsigned char, 4096> block{};
      std::memcpy(block.data(), message.data(), std::min(message.size(), block.size()));
      lock.unlock();
      deliver_(block.data(), block.size());
      lock.lock();
    }
  }

  Deliver deliver_;
  std::atomic<int> commands_{0};
  std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<std::vector<unsigned char>> messages_;
  bool stopping_ = false;
  // After the queue it posts into: its sending thread may post until it is gone.
  hardware::http::InterfaceHttp interface_;
  std::thread delivery_;
};
