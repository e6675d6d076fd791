#pragma once
// Joins the fake driver's clients to a simulated interface: their device
// commands reach the interface, and its answers reach the client opened last,
// only while it is open; closing it waits for a delivery in progress, as the
// driver client library does.

#include <cstdint>
#include <memory>
#include <utility>

#include "DriverCommon/Client/testing/FakeNetIOServiceClient.h"
#include "DriverCommon/Client/tests/InterfaceLoopback.h"

class SimulatedInterfaceLink {
 public:
  static constexpr const char* kUid = InterfaceLoopback::kUid;

  explicit SimulatedInterfaceLink(std::shared_ptr<driver_testing::FakeDriver> driver)
      : driver_(std::move(driver)), loopback_([this](const void* block, std::size_t size) {
          driver_->Deliver(kHTTPResponseBlock, block, static_cast<std::uint32_t>(size));
        }) {
    driver_->deviceCommand = [this](std::uint8_t command, const void* bytes, std::uint32_t length) {
      return loopback_.SendDeviceCommand(command, bytes, length);
    };
  }

  hardware::http::InterfaceHttp& interface() { return loopback_.interface(); }
  int Commands() const { return loopback_.Commands(); }

 private:
  std::shared_ptr<driver_testing::FakeDriver> driver_;
  InterfaceLoopback loopback_;
};

// A driver whose clients report bus mode 3 (the second USB mode), as an
// interface on USB does.
inline std::shared_ptr<driver_testing::FakeDriver> UsbDriver() {
  auto driver = std::make_shared<driver_testing::FakeDriver>();
  driver->busMode = 3;
  return driver;
}
