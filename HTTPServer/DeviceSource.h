#pragma once
// How the web server application learns of interfaces and reaches them. The
// driver client library plugs in here: its device-service watch becomes a
// DeviceListSource, and its 'HTTP' client on a device service becomes the
// DeviceClient that a DeviceClientFactory makes.

#include <cstdint>
#include <memory>
#include <string>

class HTTPCore;
class WorkLoop;
struct SharedForwardedPlaces;

// One interface as the driver reports it: its device service and identifier.
struct DeviceInterface {
  std::uint32_t serviceId = 0;  // 0: no service
  std::string uid;              // empty when unknown (always so once the interface has gone)

  // The same service, whatever the identifier says.
  bool operator==(const DeviceInterface& other) const { return serviceId == other.serviceId; }
};

class DeviceListListener {
 public:
  virtual ~DeviceListListener() = default;
  virtual void DeviceAdded(const DeviceInterface& device) = 0;
  virtual void DeviceRemoved(const DeviceInterface& device) = 0;
};

// Follows the interfaces that come and go and tells the listener on the loop
// given to Start, one call at a time: additions of a scan first, then removals.
class DeviceListSource {
 public:
  virtual ~DeviceListSource() = default;
  // The first report (every interface present) runs on `loop` once it runs.
  virtual void Start(WorkLoop* loop, DeviceListListener* listener) = 0;
  // No call reaches the listener after Stop has returned.
  virtual void Stop() = 0;
};

// The application's link to one interface. Destroying it takes the
// interface's pages out of the URL space and ends requests still waiting for it.
class DeviceClient {
 public:
  virtual ~DeviceClient() = default;
  // Connects to the interface; false when the driver refuses.
  virtual bool Open() = 0;
  // After a successful Open: makes "/" + identifier + "/..." reach the interface.
  virtual void Serve() = 0;
  virtual const DeviceInterface& Interface() const = 0;
};

class DeviceClientFactory {
 public:
  virtual ~DeviceClientFactory() = default;
  // A closed client whose forwarder will join `core`'s chain, each forwarded
  // request taking places from `places` (and from the interface's own) while
  // it waits for the interface.
  virtual std::unique_ptr<DeviceClient> Create(std::shared_ptr<HTTPCore> core, const DeviceInterface& device,
                                               std::shared_ptr<SharedForwardedPlaces> places) = 0;
};
