#pragma once

#include <cstdint>
#include <functional>

// The driver client of type 'HTTP' on one interface's device service, as the
// driver client library offers it: the device commands that carry proxy
// packets to the interface, and the blocks of its HTTP-response ring.
class DeviceClientLink {
 public:
  // (type, data, size): type 0 is one block of the HTTP-response ring (4096
  // bytes); types 1 to 4 are the client's events.
  using EventCallback = std::function<void(std::uint32_t type, const void* data, std::uint32_t size)>;

  virtual ~DeviceClientLink() = default;
  // Opens the client; events reach `callback` from then until Close.
  virtual bool Open(EventCallback callback) = 0;
  virtual void Close() = 0;
  virtual bool SendDeviceCommand(std::uint32_t command, const void* data, std::uint32_t length) = 0;
};
