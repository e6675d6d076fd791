#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "DriverCommon/WorkLoop/WorkItem.h"
#include "DriverCommon/WorkLoop/WorkLoop.h"
#include "HTTP/Server.h"
#include "HTTPServer/DeviceSource.h"
#include "HTTPServer/Firmware/USBUpdater.h"
#include "HTTPServer/Firmware/UpdateProcessor.h"
#include "HTTPServer/HostAdvertisement.h"
#include "HTTPServer/Util/ZeroConf.h"

class ConnectedDeviceListProcessor;
struct SharedForwardedPlaces;
namespace HTTP {
class HeldRequestLimit;
}
class CppWorkItem;
class HTTPCore;

// What a run of the service serves and where.
struct HTTPServerSettings {
  static constexpr int kDefaultPort = 1280;
  int port = kDefaultPort;  // 0 takes a free port
  std::string root;         // the control pages' folder
  // The list polls held at once, apart from them the datastore polls
  // forwarded to the interfaces, and apart from both every other request
  // forwarded to an interface, held at once; each keeps one of the server's
  // 512 threads. The limits are separate, so open pages holding their polls
  // never turn away the pages and writes of an interface.
  std::size_t maxHeldRequests = 128;
  // The bytes that all request bodies in flight may hold together.
  std::size_t bodyBudgetBytes = HTTP::ServerLimits{}.bodyBudgetBytes;
  FirmwareUpdateSettings firmwareUpdate{};
};

// Owns everything the web server serves: the core with its processor chain,
// the device lists, one device client per interface and the computer's DNS-SD
// advertisement. It is the work loop of the thread that constructs it;
// interfaces come and go there.
class HTTPServerApp : public WorkLoop, private DeviceListListener {
 public:
  // The process's USB updater, which this application starts, scans on its
  // loop and publishes, unless another `updater` is given.
  HTTPServerApp(HTTPServerSettings settings, DeviceListSource& devices, DeviceClientFactory& clients,
                std::shared_ptr<USBUpdater::Updater> updater = nullptr);
  ~HTTPServerApp() override;

  // Takes the port and fills the chain; throws when the port cannot be taken.
  void Start();
  // Start (unless done), then runs this loop until Stop.
  void Run();

  // The port being served; valid after Start.
  int Port() const;

  // Stops the loop from any thread once requests held by long polls have
  // been answered, so the application can be torn down without waiting
  // for their time-outs.
  void Shutdown();

  // True once `count` requests for the connected-device list are held, false
  // when `within` passes first.
  bool WaitForHeldListRequests(std::size_t count, std::chrono::milliseconds within);

 private:
  void DeviceAdded(const DeviceInterface& device) override;
  void DeviceRemoved(const DeviceInterface& device) override;
  // Publishes the identifier set to the network and the connected-device list.
  void UpdateAdvertisement();
  std::vector<std::unique_ptr<DeviceClient>>::iterator FindClient(const DeviceInterface& device);

  HTTPServerSettings settings_;
  DeviceListSource& devices_;
  DeviceClientFactory& clientFactory_;
  std::shared_ptr<USBUpdater::Updater> updater_;
  std::shared_ptr<HTTPCore> core_;
  std::shared_ptr<ConnectedDeviceListProcessor> connectedList_;
  std::shared_ptr<HTTP::HeldRequestLimit> heldPolls_;  // shared by both device lists
  std::shared_ptr<SharedForwardedPlaces> forwarded_;   // shared by every interface's forwarder
  std::vector<std::unique_ptr<DeviceClient>> clients_;
  // Carries a registration only while advertisement_ exists.
  ZeroConfRegistration registration_;
  std::unique_ptr<HostAdvertisement> advertisement_;
  bool started_ = false;
  // Runs after the check that answers the released requests.
  std::unique_ptr<CppWorkItem> stopItem_;
  // Looks this computer's names and addresses up again now and then.
  std::unique_ptr<CppWorkItem> hostNamesItem_;
  // Triggered by the USB updater whenever an interface entered or left update mode.
  std::unique_ptr<WorkItem> advertisementItem_;
};
