#include "HTTPServer/HTTPProxyDeviceClient.h"

#include "DriverCommon/Log/Log.h"
#include "HTTP/HTTPCore.h"
#include "HTTPProxy/DatastorePassword.h"
#include "HTTPProxy/DatastoreValueJson.h"
#include "HTTPServer/HeldForwarder.h"

namespace {

constexpr std::uint32_t kResponseBlockSize = 4096;

}  // namespace

HTTPProxyDeviceClient::HTTPProxyDeviceClient(std::shared_ptr<HTTPCore> core, DeviceInterface device,
                                             const NetIOServiceClientFactory& makeClient,
                                             std::shared_ptr<SharedForwardedPlaces> places)
    : core_(std::move(core)),
      device_(std::move(device)),
      proxy_(kClientTypeHTTP, "/" + device_.uid),
      served_(std::make_shared<HeldForwarder>(proxy_.Forwarder(), "/" + device_.uid, std::move(places))),
      // The proxy's receiver only hands each packet to its answer's stream, so
      // the ring reader may deliver to it directly.
      client_(makeClient(NetIOService(device_.serviceId, device_.uid), kClientTypeHTTP, this,
                         &HTTPProxyDeviceClient::OnClientEvent, HTTPResponseDelivery::kReaderThread)) {}

HTTPProxyDeviceClient::~HTTPProxyDeviceClient() {
  // Requests still waiting end first, the host-information writes among them:
  // an interface that has gone never answers them, and waiting for their
  // time-outs would hold up the application's loop and every other interface.
  proxy_.FailWaitingAnswers();
  if (hostInfoThread_.joinable()) {
    hostInfoThread_.join();
  }
  if (core_ && serving_) {
    core_->RemoveProcessor(served_);
  }
  proxy_.Stop();
  if (client_) {
    client_->Close();
  }
}

bool HTTPProxyDeviceClient::Open() {
  if (!client_ || client_->IsOpen() || !client_->Open()) {
    return false;
  }
  proxy_.Start(*client_);
  return true;
}

void HTTPProxyDeviceClient::Serve() {
  core_->AddProcessor(served_);
  serving_ = true;
  hostInfoThread_ = std::thread([this] { PostHostInfo(); });
}

void HTTPProxyDeviceClient::OnClientEvent(void* user, std::uint32_t type, const void* data, std::uint32_t size) {
  if (type != kHTTPResponseBlock || size <= kResponseBlockSize) {
    static_cast<HTTPProxyDeviceClient*>(user)->proxy_.HandleClientEvent(type, data, size);
  }
}

bool HTTPProxyDeviceClient::SetDatastoreValue(const std::string& key, const std::string& text) {
  if (!serving_) {
    return false;
  }
  HTTP::Request request;
  request.method = "POST";
  request.path = "/" + device_.uid + "/datastore/" + key;
  request.headers.emplace(HTTPProxy::kDatastorePasswordHeader, HTTPProxy::DatastorePassword());
  std::unique_ptr<HTTP::RequestBodyHandler> handler = proxy_.Forwarder()->Handle(std::move(request));
  if (!handler) {
    return false;
  }
  handler->HandleField(HTTPProxy::kDatastoreValueField, HTTPProxy::DatastoreValueJson(text));
  const HTTP::Response response = handler->Finish();
  return response.status == 200 || response.status == 204;
}

void HTTPProxyDeviceClient::PostHostInfo() {
  try {
    SetDatastoreValue("host/os", kHostOs);
    SetDatastoreValue("host/driver_version", kDriverVersion);
  } catch (...) {
    // The interface learns about this computer at its next appearance.
    TESSARO_LOG(kLogInfo, "The host information could not be posted to %s\n", device_.uid.c_str());
  }
}

std::unique_ptr<DeviceClient> HTTPProxyDeviceClients::Create(std::shared_ptr<HTTPCore> core,
                                                             const DeviceInterface& device,
                                                             std::shared_ptr<SharedForwardedPlaces> places) {
  return std::make_unique<HTTPProxyDeviceClient>(std::move(core), device, makeClient_, std::move(places));
}
