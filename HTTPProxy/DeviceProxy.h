#pragma once
// A program's HTTP proxy to one interface over a driver client: the
// forwarder's packets go out as the client's device command 128, and the
// blocks of the client's HTTP-response ring go to the receiver. The client's
// four-character type is the route tag, so the driver hands the answers back
// to that client alone. The web server, the settings service and the tests
// all reach an interface through it.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "DriverCommon/Client/NetIOServiceClient.h"
#include "HTTPProxy/ForwarderProcessor.h"
#include "HTTPProxy/Receiver.h"

namespace HTTPProxy {

class DeviceProxy {
 public:
  // A proxy that sends nothing yet; `routeTag` is the type of the client it
  // will be given, `prefix` the forwarder's path prefix (empty: every path as
  // it is).
  explicit DeviceProxy(std::uint32_t routeTag, std::string prefix = {});
  ~DeviceProxy();
  DeviceProxy(const DeviceProxy&) = delete;
  DeviceProxy& operator=(const DeviceProxy&) = delete;

  // Packets go out through `client`, which is open and outlives Stop, and
  // answers are taken.
  void Start(NetIOServiceClient& client);
  // Once it returns no packet reaches the client (a send under way is waited
  // for), also from a forwarder kept beyond the proxy, and every answer still
  // awaited has failed.
  void Stop();

  // A ClientCallback whose user is the proxy, for a client made for it alone.
  static void ClientEvent(void* proxy, std::uint32_t type, const void* data, std::uint32_t size);
  // Ring blocks go to the receiver; when the interface stops, every awaited
  // answer fails at once instead of each waiting out its time-out.
  void HandleClientEvent(std::uint32_t type, const void* data, std::uint32_t size);
  void FailWaitingAnswers();

  // Give it the requests for the interface (or put it into a processor chain).
  const std::shared_ptr<ForwarderProcessor>& Forwarder() const { return forwarder_; }

 private:
  // What the forwarder's packets go through; outlives the proxy while a
  // request holds the forwarder.
  struct Gate {
    std::mutex mutex;
    NetIOServiceClient* client = nullptr;
    bool Send(std::uint8_t command, const void* bytes, std::uint32_t length);
  };

  std::shared_ptr<Receiver> receiver_ = std::make_shared<Receiver>();
  std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
  std::shared_ptr<ForwarderProcessor> forwarder_;
};

}  // namespace HTTPProxy
