#pragma once
// A simulated interface reached through the HTTP proxy, as a program reaches
// it: one forwarder, receiver and route tag per client, all over one
// loopback link.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "HTTP/HeaderMap.h"
#include "HTTPProxy/ForwarderProcessor.h"
#include "HTTPProxy/Receiver.h"
#include "HTTPProxy/testing/LoopbackLink.h"
#include "hardware/http/InterfaceHttp.h"

namespace HTTPProxy::loopback {

struct ProxiedAnswer {
  int status = 0;
  HTTP::HeaderMap headers;
  std::string body;
  bool bodyFailed = false;  // the body broke off before its end
};

using Fields = std::vector<std::pair<std::string, std::string>>;

class ProxiedInterface {
 public:
  static constexpr const char* kUid = "0001F2FFFE012345";

  explicit ProxiedInterface(hardware::http::InterfaceHttpSettings settings = {});
  ~ProxiedInterface();

  // A client with this four-character route tag; FourCharCode("HTTP") exists
  // from the start.
  void AddClient(std::uint32_t routeTag);

  // `path` as the interface sees it ("/datastore"); the client's forwarder
  // puts the interface's prefix before it and takes it off again.
  ProxiedAnswer Request(std::uint32_t routeTag, const std::string& method, const std::string& path,
                        HTTP::HeaderMap headers = {}, const Fields& fields = {});
  ProxiedAnswer Request(const std::string& method, const std::string& path, HTTP::HeaderMap headers = {},
                        const Fields& fields = {}) {
    return Request(FourCharCode("HTTP"), method, path, std::move(headers), fields);
  }

  hardware::http::InterfaceHttp& interface() { return *interface_; }
  LoopbackLink& link() { return *link_; }
  Receiver& receiver(std::uint32_t routeTag) { return *clients_.at(routeTag).receiver; }
  // For a processor chain that serves the interface under "/" plus its uid.
  std::shared_ptr<ForwarderProcessor> forwarder(std::uint32_t routeTag) { return clients_.at(routeTag).forwarder; }

 private:
  struct Client {
    std::shared_ptr<Receiver> receiver;
    std::shared_ptr<ForwarderProcessor> forwarder;
  };

  std::shared_ptr<LoopbackLink> link_;
  std::unique_ptr<hardware::http::InterfaceHttp> interface_;
  std::map<std::uint32_t, Client> clients_;
};

}  // namespace HTTPProxy::loopback
