#pragma once
// A program's HTTP proxy to one interface over a driver client of its own: the
// forwarder's packets go out as the client's device command 128, and the
// blocks of the client's HTTP-response ring go to the receiver. The client's
// four-character type is the route tag, so the driver hands the answers back
// to this client alone.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "DriverCommon/NetIOService.h"
#include "DriverCommon/NetIOServiceClient.h"
#include "HTTPProxy/ForwarderProcessor.h"
#include "HTTPProxy/Receiver.h"

namespace HTTPProxy {

class DeviceProxy {
 public:
  // A closed proxy; `prefix` is the forwarder's path prefix (empty: every path as it is).
  DeviceProxy(const NetIOService& service, std::uint32_t clientType, std::string prefix = {});
  ~DeviceProxy();
  DeviceProxy(const DeviceProxy&) = delete;
  DeviceProxy& operator=(const DeviceProxy&) = delete;

  // Opens the client and starts taking answers; false when the driver refuses.
  bool Open();
  // Closes the client, then fails every answer still awaited. Requests sent
  // afterwards, also through a forwarder kept beyond the proxy, go nowhere.
  void Close();

  // Give it the requests for the interface (or put it into a processor chain).
  const std::shared_ptr<ForwarderProcessor>& Forwarder() const { return forwarder_; }
  NetIOServiceClient& Client() { return *client_; }

 private:
  // What the forwarder's packets go through; outlives the proxy while a
  // request holds the forwarder, and then sends nothing.
  struct Link {
    std::mutex mutex;
    NetIOServiceClient* client = nullptr;
    bool Send(std::uint32_t command, const void* bytes, std::uint32_t length);
  };

  static void ClientEvent(void* receiver, std::uint32_t type, const void* data, std::uint32_t size);

  std::shared_ptr<Receiver> receiver_ = std::make_shared<Receiver>();
  std::shared_ptr<Link> link_ = std::make_shared<Link>();
  std::unique_ptr<NetIOServiceClient> client_;
  std::shared_ptr<ForwarderProcessor> forwarder_;
};

}  // namespace HTTPProxy
