#pragma once
// For tests that join a simulated interface to a host program without the
// kernel driver: what the interface posts comes back as the driver's
// HTTP-response ring delivers it, one 4096-byte block per message, in order,
// on a delivery thread of its own.

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "hardware/http/UnsolicitedMessageQueue.h"

namespace hardware::http::testing {

class RingBlockDelivery final : public UnsolicitedMessageQueue {
 public:
  static constexpr std::size_t kBlockSize = 4096;
  // The block holds the message (cut to the block) and zeros after it.
  using Deliver = std::function<void(const unsigned char* block, std::size_t messageSize)>;

  RingBlockDelivery() = default;
  ~RingBlockDelivery() override { Stop(); }
  RingBlockDelivery(const RingBlockDelivery&) = delete;
  RingBlockDelivery& operator=(const RingBlockDelivery&) = delete;

  // Starts delivering, what is queued first; false while already delivering.
  bool Start(Deliver deliver) {
    std::lock_guard lock(mutex_);
    if (thread_.joinable()) {
      return false;
    }
    deliver_ = std::move(deliver);
    stopping_ = false;
    thread_ = std::thread([this] { DeliveryLoop(); });
    return true;
  }

  // Waits for a delivery in progress; later messages stay queued.
  void Stop() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    posted_.notify_all();
    if (thread_.joinable()) {
      thread_.join();
    }
  }

  void Post(std::vector<unsigned char> message) override {
    {
      std::lock_guard lock(mutex_);
      messages_.push_back(std::move(message));
    }
    posted_.notify_all();
  }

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
      std::array<unsigned char, kBlockSize> block{};
      std::memcpy(block.data(), message.data(), std::min(message.size(), block.size()));
      lock.unlock();
      deliver_(block.data(), message.size());
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<std::vector<unsigned char>> messages_;
  bool stopping_ = false;
  Deliver deliver_;
  std::thread thread_;
};

}  // namespace hardware::http::testing
