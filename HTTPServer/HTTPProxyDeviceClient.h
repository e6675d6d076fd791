#pragma once

#include <memory>
#include <string>
#include <thread>

#include "DriverCommon/Client/NetIOServiceClient.h"
#include "HTTPProxy/DeviceProxy.h"
#include "HTTPServer/DeviceSource.h"
#include "HTTPServer/ForwardedPlaces.h"

class HTTPCore;

// One interface reached through the HTTP proxy: its driver client carries the
// packets, its receiver takes the answers, and its forwarder makes
// "/" + identifier + "/..." reach the interface's own server. Once it serves,
// a short-lived thread tells the interface about this computer.
class HTTPProxyDeviceClient : public DeviceClient {
 public:
  static constexpr const char* kHostOs = "win";
  static constexpr const char* kDriverVersion = "4.0.9.0067";

  // Makes its 'HTTP' client on the interface's device service with `makeClient`.
  // Each forwarded request takes places from `places` while it waits.
  HTTPProxyDeviceClient(std::shared_ptr<HTTPCore> core, DeviceInterface device,
                        const NetIOServiceClientFactory& makeClient, std::shared_ptr<SharedForwardedPlaces> places);
  // Ends every request still waiting for the interface (the host-information
  // writes too), waits for the writes' thread, takes the forwarder out of the
  // chain, closes the client.
  ~HTTPProxyDeviceClient() override;
  HTTPProxyDeviceClient(const HTTPProxyDeviceClient&) = delete;
  HTTPProxyDeviceClient& operator=(const HTTPProxyDeviceClient&) = delete;

  bool Open() override;
  void Serve() override;
  const DeviceInterface& Interface() const override { return device_; }

  // Writes one value into the interface's datastore through the forwarder,
  // with the datastore password setting; true when the interface answered 200 or 204.
  bool SetDatastoreValue(const std::string& key, const std::string& text);

 private:
  static void OnClientEvent(void* user, std::uint32_t type, const void* data, std::uint32_t size);
  void PostHostInfo();

  std::shared_ptr<HTTPCore> core_;
  DeviceInterface device_;
  HTTPProxy::DeviceProxy proxy_;
  std::shared_ptr<HTTP::Processor> served_;  // the forwarder as the server's chain holds it
  // After the proxy, so it closes first: no answer reaches a proxy that has gone.
  std::shared_ptr<NetIOServiceClient> client_;
  bool serving_ = false;
  std::thread hostInfoThread_;
};

// Makes proxy device clients whose driver clients `makeClient` makes.
class HTTPProxyDeviceClients : public DeviceClientFactory {
 public:
  explicit HTTPProxyDeviceClients(NetIOServiceClientFactory makeClient) : makeClient_(std::move(makeClient)) {}
  std::unique_ptr<DeviceClient> Create(std::shared_ptr<HTTPCore> core, const DeviceInterface& device,
                                       std::shared_ptr<SharedForwardedPlaces> places) override;

 private:
  NetIOServiceClientFactory makeClient_;
};
