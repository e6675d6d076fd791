#pragma once

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "HTTPProxy/ForwarderProcessor.h"
#include "HTTPProxy/Receiver.h"
#include "HTTPProxy/Sender.h"
#include "HTTPServer/DeviceClientLink.h"
#include "HTTPServer/DeviceSource.h"

class HTTPCore;

// One interface reached through the HTTP proxy: its driver client carries the
// packets, its receiver takes the answers, and its forwarder makes
// "/" + identifier + "/..." reach the interface's own server. Once it serves,
// a short-lived thread tells the interface about this computer.
class HTTPProxyDeviceClient : public DeviceClient {
 public:
  static constexpr const char* kHostOs = "win";
  static constexpr const char* kDriverVersion = "4.0.9.0067";

  HTTPProxyDeviceClient(std::shared_ptr<HTTPCore> core, DeviceInterface device, std::shared_ptr<DeviceClientLink> link);
  // Waits for the host-information writes, takes the forwarder out of the
  // chain, ends every request still waiting for the interface, closes the client.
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
  void OnClientEvent(std::uint32_t type, const void* data, std::uint32_t size);
  void PostHostInfo();

  std::shared_ptr<HTTPCore> core_;
  DeviceInterface device_;
  std::shared_ptr<DeviceClientLink> link_;
  std::shared_ptr<HTTPProxy::Sender> sender_;
  std::shared_ptr<HTTPProxy::Receiver> receiver_;
  std::shared_ptr<HTTPProxy::ForwarderProcessor> forwarder_;
  bool open_ = false;
  std::thread hostInfoThread_;
};

// Makes proxy device clients over the links that `openLink` gives.
class HTTPProxyDeviceClients : public DeviceClientFactory {
 public:
  using LinkMaker = std::function<std::shared_ptr<DeviceClientLink>(const DeviceInterface&)>;

  explicit HTTPProxyDeviceClients(LinkMaker makeLink) : makeLink_(std::move(makeLink)) {}
  std::unique_ptr<DeviceClient> Create(std::shared_ptr<HTTPCore> core, const DeviceInterface& device) override;

 private:
  LinkMaker makeLink_;
};
