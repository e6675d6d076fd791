/*
 * Sends requests through a forwarder and the loopback link to a simulated interface and gathers
 * the answer into plain values. The link is built before the interface, whose constructor needs
 * it. Each client's receiver is shared by the link, which feeds it, and the forwarder, which gets
 * its answers there.
 */
#include "HTTPProxy/testing/ProxiedInterface.h"

#include <stdexcept>

#include "HTTP/StreamableReader.h"
#include "HTTPProxy/DeviceCommandSender.h"

namespace HTTPProxy::loopback {

ProxiedInterface::ProxiedInterface(hardware::http::InterfaceHttpSettings settings)
    : link_(std::make_shared<LoopbackLink>()),
      interface_(std::make_unique<hardware::http::InterfaceHttp>(kUid, *link_, std::move(settings))) {
  link_->Attach(interface_.get());
  AddClient(FourCharCode("HTTP"));
}

ProxiedInterface::~ProxiedInterface() {
  // Detaching waits for a command in progress and turns later ones away, so none reaches the
  // interface while it is destroyed.
  link_->Attach(nullptr);
  interface_.reset();
}

void ProxiedInterface::AddClient(std::uint32_t routeTag) {
  auto receiver = std::make_shared<Receiver>();
  // A receiver drops packets until started, so it starts before the link can route to it.
  receiver->Start();
  link_->AddClient(routeTag, receiver);
  auto sender = std::make_shared<DeviceCommandSender>(
      [link = link_.get()](std::uint32_t command, const void* bytes, std::uint32_t length) {
        return link->SendDeviceCommand(command, bytes, length);
      });
  auto forwarder = std::make_shared<ForwarderProcessor>(routeTag, std::move(sender), receiver, std::string("/") + kUid);
  clients_[routeTag] = Client{std::move(receiver), std::move(forwarder)};
}

ProxiedAnswer ProxiedInterface::Request(std::uint32_t routeTag, const std::string& method, const std::string& path,
                                        HTTP::HeaderMap headers, const Fields& fields) {
  ForwarderProcessor& forwarder = *clients_.at(routeTag).forwarder;
  // With the prefix the forwarder was built with, "/datastore" becomes
  // "/0001F2FFFE012345/datastore".
  HTTP::Request request{method, std::string("/") + kUid + path, {}, std::move(headers)};
  if (!forwarder.CanHandle(request)) {
    throw std::invalid_argument("not a path under the interface: " + path);
  }
  std::unique_ptr<HTTP::RequestBodyHandler> handler = forwarder.Handle(std::move(request));
  for (const auto& [name, value] : fields) {
    handler->HandleField(name, value);
  }
  HTTP::Response response = handler->Finish();
  // The status is known before the body is read, so a body that breaks off keeps that status and
  // shows only in bodyFailed.
  quvo::ReadAllResult body = quvo::ReadAll(*response.body);
  return ProxiedAnswer{response.status, std::move(response.headers), std::move(body.bytes), body.failed};
}

}  // namespace HTTPProxy::loopback
