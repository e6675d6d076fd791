/*
 * Builds the datastore, endpoint and server in that order; the endpoint's handler uses the later
 * server, so no command may arrive during construction.
 */
#include "hardware/http/InterfaceHttp.h"

#include "hardware/http/DefaultDatastore.h"

namespace hardware::http {

InterfaceHttp::InterfaceHttp(const std::string& uid, UnsolicitedMessageQueue& queue, InterfaceHttpSettings settings)
    : datastore_(DefaultDatastoreEntries(uid)),
      endpoint_([this](DeviceRequest request, ProxyEndpoint::Answer answer) {
        server_.Handle(std::move(request), std::move(answer));
      }, queue),
      server_(datastore_, std::move(settings)) {}

}  // namespace hardware::http
