#pragma once
// A device proxy with a driver client of its own, as a test or benchmark
// playing a program holds one: the client's answers go to the proxy alone.

#include <cstdint>
#include <memory>

#include "DriverCommon/Client/NetIOServiceClient.h"
#include "HTTPProxy/DeviceProxy.h"

namespace HTTPProxy {

class ClientProxy : public DeviceProxy {
 public:
  ClientProxy(const NetIOService& service, std::uint32_t clientType)
      : DeviceProxy(clientType),
        client_(NetIOServiceClient::Create(service, clientType, static_cast<DeviceProxy*>(this),
                                           &DeviceProxy::ClientEvent, HTTPResponseDelivery::kReaderThread)) {}
  ~ClientProxy() { Close(); }

  // False when the driver refuses the client.
  bool Open() {
    if (!client_->Open()) return false;
    Start(*client_);
    return true;
  }
  void Close() {
    Stop();
    client_->Close();
  }

 private:
  std::unique_ptr<NetIOServiceClient> client_;
};

}  // namespace HTTPProxy
