#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "DriverCommon/NetIOServiceClient.h"
#include "HTTPServer/DeviceClientLink.h"

// The 'HTTP' driver client on one interface's device service. Open and Close
// come from the owner's thread; sends from any thread, also while the owner
// closes the link: they then go nowhere.
class DriverClientLink : public DeviceClientLink {
 public:
  explicit DriverClientLink(std::uint32_t serviceId);
  ~DriverClientLink() override;
  DriverClientLink(const DriverClientLink&) = delete;
  DriverClientLink& operator=(const DriverClientLink&) = delete;

  bool Open(EventCallback callback) override;
  void Close() override;
  bool SendDeviceCommand(std::uint32_t command, const void* data, std::uint32_t length) override;

 private:
  static void ClientEvent(void* link, std::uint32_t type, const void* data, std::uint32_t size);

  // Set before the client opens and read only by its callback thread, which
  // has stopped once the client is closed.
  EventCallback callback_;
  std::unique_ptr<NetIOServiceClient> client_;
  std::mutex mutex_;  // guards sending_, held through each send
  bool sending_ = false;
};
