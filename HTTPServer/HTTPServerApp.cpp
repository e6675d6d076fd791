#include "HTTPServer/HTTPServerApp.h"

#include <algorithm>

#include "HTTP/CORSProcessor.h"
#include "HTTP/CppWorkItem.h"
#include "HTTP/HTTPCore.h"
#include "HTTP/HeldRequestLimit.h"
#include "HTTPServer/ConnectedDeviceListProcessor.h"
#include "HTTPServer/ConnectedUids.h"
#include "HTTPServer/DeviceList.h"
#include "HTTPServer/Firmware/USBUpdaterImpl.h"
#include "HTTPServer/Firmware/UpdateModeNotice.h"
#include "HTTPServer/ForeignHostProcessor.h"
#include "HTTPServer/ForwardedPlaces.h"
#include "HTTPServer/IndexRewrite.h"
#include "HTTPServer/JsonText.h"
#include "HTTPServer/StaticFileProcessor.h"
#include "HTTPServer/StringProcessor.h"

namespace {

// How often this computer's names and addresses are looked up again.
constexpr std::uint32_t kHostNamesRefreshMilliseconds = 10000;

}  // namespace

HTTPServerApp::HTTPServerApp(HTTPServerSettings settings, DeviceListSource& devices, DeviceClientFactory& clients,
                             std::shared_ptr<USBUpdater::Updater> updater)
    : settings_(std::move(settings)),
      devices_(devices),
      clientFactory_(clients),
      updater_(updater ? std::move(updater) : USBUpdater::ProcessUpdater()),
      registration_(this),
      stopItem_(std::make_unique<CppWorkItem>(this, [this] {
        Stop();
        return true;
      })) {}

HTTPServerApp::~HTTPServerApp() {
  stopItem_.reset();
  hostNamesItem_.reset();
  // Before the items and the loop it uses go, and before the server waits for
  // the uploads whose updates it ends.
  USBUpdater::Stop(this);
  if (advertisementItem_) {
    advertisementItem_->Detach();
    advertisementItem_->WaitUntilIdle();
  }
  devices_.Stop();
  // The network forgets this computer as soon as it stops serving.
  if (advertisement_) {
    registration_.Unregister();
    advertisement_.reset();
  }
  // Clients first: each takes its forwarder out of the chain the core serves.
  clients_.clear();
  core_.reset();
}

void HTTPServerApp::Start() {
  if (started_) {
    return;
  }
  HTTP::ServerLimits limits;
  limits.bodyBudgetBytes = settings_.bodyBudgetBytes;
  core_ = std::make_shared<HTTPCore>(settings_.port, limits);
  auto foreignHosts = std::make_shared<ForeignHostProcessor>();
  core_->AddProcessor(foreignHosts);
  hostNamesItem_ = std::make_unique<CppWorkItem>(this, [foreignHosts] {
    foreignHosts->Refresh();
    return true;
  });
  ScheduleAfter(hostNamesItem_.get(), kHostNamesRefreshMilliseconds, true);
  core_->AddProcessor(std::make_shared<StringProcessor>("/servicetype", "netiohost"));
  core_->AddProcessor(std::make_shared<StringProcessor>("/supports_usb_update", "yes"));
  heldPolls_ = std::make_shared<HTTP::HeldRequestLimit>(settings_.maxHeldRequests);
  forwarded_ = std::make_shared<SharedForwardedPlaces>(settings_.maxHeldRequests);
  auto networkList = std::make_unique<DeviceList::Processor>(heldPolls_);
  // Both live in the chain, which the server outlives only once it has stopped.
  DeviceList::Processor* listedOrigins = networkList.get();
  core_->AddProcessor(std::make_shared<HTTP::CORSProcessor>(std::move(networkList)));
  connectedList_ = std::make_shared<ConnectedDeviceListProcessor>(this, heldPolls_);
  core_->AddProcessor(std::make_shared<HTTP::CORSProcessor>(std::make_unique<UpdateProcessor>(
      core_->chain, updater_, settings_.firmwareUpdate,
      [listedOrigins](const std::string& origin) { return listedOrigins->ListsOrigin(origin); })));
  core_->AddProcessor(connectedList_);
  core_->chain->SetPathRewrite(IndexRewrite);
  core_->AddProcessor(std::make_shared<StaticFileProcessor>(settings_.root));
  // An interface in update mode has no forwarder: its pages say so.
  core_->AddProcessor(std::make_shared<UpdateModeNotice>(updater_));
  // Interfaces from an earlier run in this process are no longer served.
  ConnectedUids::Instance().Clear();
  devices_.Start(this, this);
  advertisementItem_ = std::make_unique<WorkItem>();
  advertisementItem_->Init(
      this, [](WorkLoopItem*, void* context) { static_cast<HTTPServerApp*>(context)->UpdateAdvertisement(); }, this);
  USBUpdater::Start(this, advertisementItem_.get());
  USBUpdater::SetUpdateDeadline(settings_.firmwareUpdate.deadline);
  started_ = true;
}

void HTTPServerApp::Run() {
  Start();
  WorkLoop::Run();
}

int HTTPServerApp::Port() const { return core_->server.GetPort(); }

bool HTTPServerApp::WaitForHeldListRequests(std::size_t count, std::chrono::milliseconds within) {
  return connectedList_ && connectedList_->WaitForHeld(count, within);
}

void HTTPServerApp::Shutdown() {
  // Null only before Start; nothing to release then.
  if (connectedList_) {
    connectedList_->ReleaseHeldRequests();
  }
  stopItem_->Trigger();
}

std::vector<std::unique_ptr<DeviceClient>>::iterator HTTPServerApp::FindClient(const DeviceInterface& device) {
  return std::find_if(clients_.begin(), clients_.end(),
                      [&](const std::unique_ptr<DeviceClient>& client) { return client->Interface() == device; });
}

void HTTPServerApp::DeviceAdded(const DeviceInterface& device) {
  // Without an identifier the interface has no place in the URL space: its
  // pages would sit at the top, beside the control pages.
  if (device.uid.empty() || FindClient(device) != clients_.end()) {
    return;
  }
  std::unique_ptr<DeviceClient> client = clientFactory_.Create(core_, device, forwarded_);
  // Recorded only once the interface is reachable: an identifier whose client
  // never opened would stay listed for good, as its removal finds no client.
  if (!client || !client->Open()) {
    return;
  }
  ConnectedUids::Instance().Add(device.uid);
  UpdateAdvertisement();
  client->Serve();
  clients_.push_back(std::move(client));
}

void HTTPServerApp::DeviceRemoved(const DeviceInterface& device) {
  auto found = FindClient(device);
  if (found == clients_.end()) {
    return;
  }
  // The identifier comes from the client: a vanished interface reports none.
  ConnectedUids::Instance().Remove((*found)->Interface().uid);
  UpdateAdvertisement();
  clients_.erase(found);
}

void HTTPServerApp::UpdateAdvertisement() {
  std::set<std::string> uids = ConnectedUids::Instance().Snapshot();
  // Interfaces in update mode have no device client, but are listed all the same.
  for (std::string& uid : SplitUidList(USBUpdater::GetDeviceUids())) uids.insert(std::move(uid));
  if (!advertisement_) {
    advertisement_ = std::make_unique<HostAdvertisement>(uids, registration_, static_cast<std::uint16_t>(Port()));
  } else {
    advertisement_->Update(uids);
  }
  connectedList_->SetDevices(std::move(uids));
}
