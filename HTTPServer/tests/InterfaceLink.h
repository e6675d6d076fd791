#pragma once
// A simulated interface behind the fake driver, standing in for the kernel
// driver: device command 128 from a client reaches the interface, and its
// answer packets come back to the client opened last, one 4096-byte ring
// block at a time on a delivery thread.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "DriverCommon/Client/testing/FakeNetIOServiceClient.h"
#include "WDM/public/ClientRecords.h"
#include "hardware/http/InterfaceHttp.h"
#include "hardware/http/UnsolicitedMessageQueue.h"
#include "hardware/http/testing/RingBlockDelivery.h"

namespace httpserver_testing {

class InterfaceLink : public hardware::http::UnsolicitedMessageQueue {
 public:
  InterfaceLink(const std::string& uid, hardware::http::InterfaceHttpSettings settings)
      : interface_(uid, *this, std::move(settings)) {
    driver->deviceCommand = [this](std::uint8_t command, const void* data, std::uint32_t length) {
      if (command != kHTTPProxyDeviceCommand) {
        return false;
      }
      if (!pulled) {
        interface_.HandleCommand(data, length);
      }
      return true;
    };
    delivery_.Start([driver = driver](const unsigned char* block, std::size_t) {
      driver->Deliver(kHTTPResponseBlock, block,
                      static_cast<std::uint32_t>(hardware::http::testing::RingBlockDelivery::kBlockSize));
    });
  }
  ~InterfaceLink() override { delivery_.Stop(); }

  void Post(std::vector<unsigned char> message) override {
    bool delivered;
    {
      std::lock_guard lock(answersMutex_);
      ++answers_;
      delivered = cutAfter_ < 0 || answers_ <= cutAfter_;
    }
    answered_.notify_all();
    if (delivered) {
      delivery_.Post(std::move(message));
    }
  }
  // The packets the interface has sent back so far.
  int Answers() {
    std::lock_guard lock(answersMutex_);
    return answers_;
  }
  // Only the next `count` packets the interface sends reach the driver, as
  // when it is pulled in the middle of an answer.
  void CutAfter(int count) {
    std::lock_guard lock(answersMutex_);
    cutAfter_ = answers_ + count;
  }
  // True once the interface has sent back at least `count` packets, false
  // when `within` passes first.
  bool WaitForAnswers(int count, std::chrono::milliseconds within) {
    std::unique_lock lock(answersMutex_);
    return answered_.wait_for(lock, within, [&] { return answers_ >= count; });
  }

  hardware::http::InterfaceHttp& interface() { return interface_; }
  // The driver the interface's clients are made on.
  const std::shared_ptr<driver_testing::FakeDriver> driver = std::make_shared<driver_testing::FakeDriver>();
  // Commands go nowhere, as when the interface has been pulled.
  bool pulled = false;

 private:
  std::mutex answersMutex_;
  std::condition_variable answered_;
  int answers_ = 0;     // packets the interface has sent back
  int cutAfter_ = -1;  // the last of them delivered; -1 for all
  hardware::http::testing::RingBlockDelivery delivery_;
  // Destroyed first, while the queue it posts to still exists.
  hardware::http::InterfaceHttp interface_;
};

}  // namespace httpserver_testing
