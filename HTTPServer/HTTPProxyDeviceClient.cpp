#include "HTTPServer/HTTPProxyDeviceClient.h"

#include "HTTP/HTTPCore.h"
#include "HTTPProxy/DatastorePassword.h"
#include "HTTPProxy/DatastoreValueJson.h"
#include "HTTPProxy/DeviceCommandSender.h"
#include "HTTPProxy/Packet.h"

namespace {

constexpr std::uint32_t kHTTPClientType = HTTPProxy::FourCharCode("HTTP");
constexpr std::uint32_t kResponseBlockEvent = 0;
constexpr std::uint32_t kResponseBlockSize = 4096;

}  // namespace

HTTPProxyDeviceClient::HTTPProxyDeviceClient(std::shared_ptr<HTTPCore> core, DeviceInterface device,
                                             std::shared_ptr<DeviceClientLink> link)
    : core_(std::move(core)),
      device_(std::move(device)),
      link_(std::move(link)),
      sender_(std::make_shared<HTTPProxy::DeviceCommandSender>(
          [link = link_](std::uint32_t command, const void* bytes, std::uint32_t length) {
            return link->SendDeviceCommand(command, bytes, length);
          })),
      receiver_(std::make_shared<HTTPProxy::Receiver>()) {}

HTTPProxyDeviceClient::~HTTPProxyDeviceClient() {
  if (hostInfoThread_.joinable()) {
    hostInfoThread_.join();
  }
  if (core_ && forwarder_) {
    core_->RemoveProcessor(forwarder_);
  }
  receiver_->CloseAll();
  if (open_) {
    link_->Close();
  }
}

bool HTTPProxyDeviceClient::Open() {
  if (open_ || !link_->Open([this](std::uint32_t type, const void* data, std::uint32_t size) {
        OnClientEvent(type, data, size);
      })) {
    return false;
  }
  open_ = true;
  receiver_->Start();
  return true;
}

void HTTPProxyDeviceClient::Serve() {
  forwarder_ = std::make_shared<HTTPProxy::ForwarderProcessor>(kHTTPClientType, sender_, receiver_, "/" + device_.uid);
  core_->AddProcessor(forwarder_);
  hostInfoThread_ = std::thread([this] { PostHostInfo(); });
}

void HTTPProxyDeviceClient::OnClientEvent(std::uint32_t type, const void* data, std::uint32_t size) {
  if (type == kResponseBlockEvent && size <= kResponseBlockSize) {
    HTTPProxy::DeliverResponseBlock(*receiver_, data, size);
  }
}

bool HTTPProxyDeviceClient::SetDatastoreValue(const std::string& key, const std::string& text) {
  if (!forwarder_) {
    return false;
  }
  HTTP::Request request;
  request.method = "POST";
  request.path = "/" + device_.uid + "/datastore/" + key;
  request.headers.emplace(HTTPProxy::kDatastorePasswordHeader, HTTPProxy::DatastorePassword());
  std::unique_ptr<HTTP::RequestBodyHandler> handler = forwarder_->Handle(std::move(request));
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
  }
}

std::unique_ptr<DeviceClient> HTTPProxyDeviceClients::Create(std::shared_ptr<HTTPCore> core,
                                                             const DeviceInterface& device) {
  std::shared_ptr<DeviceClientLink> link = makeLink_(device);
  if (!link) {
    return nullptr;
  }
  return std::make_unique<HTTPProxyDeviceClient>(std::move(core), device, std::move(link));
}
