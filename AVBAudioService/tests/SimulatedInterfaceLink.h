#pragma once
// Joins fake 'KERN' clients to a simulated interface as the kernel driver
// would: device command 128 reaches the interface, and its answer packets come
// back through the client's callback, one ring block at a time, on a delivery
// thread of their own.

#include <array>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "AVBAudioService/tests/FakeKernelClient.h"
#include "hardware/http/InterfaceHttp.h"

class SimulatedInterfaceLink : public hardware::http::UnsolicitedMessageQueue {
 public:
  static constexpr const char* kUid = "0001F2FFFE012345";

  explicit SimulatedInterfaceLink(std::shared_ptr<FakeDriverSide> side)
      : side_(std::move(side)), interface_(kUid, *this), delivery_([this] { Deliver(); }) {
    side_->sendDeviceCommand = [this](std::uint32_t command, const void* bytes, std::uint32_t length) {
      if (command != 128) {
        return false;
      }
      interface_.HandleCommand(bytes, length);
      return true;
    };
  }
  ~SimulatedInterfaceLink() override {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    posted_.notify_all();
    delivery_.join();
  }

  void Post(std::vector<unsigned char> message) override {
    {
      std::lock_guard lock(mutex_);
      messages_.push_back(std::move(message));
    }
    posted_.notify_all();
  }

  hardware::http::InterfaceHttp& interface() { return interface_; }

 private:
  void Deliver() {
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
      {
        // Held while the callback runs, so closing the client waits for it.
        std::lock_guard delivering(side_->deliveryMutex);
        KernelClient::Callback callback;
        void* user;
        bool open;
        {
          std::lock_guard sideLock(side_->mutex);
          callback = side_->callback;
          user = side_->user;
          open = side_->open;
        }
        // The driver delivers answers only to an open client.
        if (callback != nullptr && open) {
          callback(user, 0, block.data(), block.size());
        }
      }
      lock.lock();
    }
  }

  std::shared_ptr<FakeDriverSide> side_;
  hardware::http::InterfaceHttp interface_;
  std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<std::vector<unsigned char>> messages_;
  bool stopping_ = false;
  std::thread delivery_;
};
