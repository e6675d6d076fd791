#pragma once
// The settings service's application: the main thread's work loop and one
// settings bridge per interface whose device service exists, in the order the
// interfaces appeared.

#include <list>
#include <memory>

#include "AVBAudioService/AudioDeviceClient.h"
#include "DriverCommon/Client/NetIOServiceClient.h"
#include "DriverCommon/Client/NetIOServicePnP.h"
#include "DriverCommon/WorkLoop/WorkLoop.h"

class AudioServiceApp : public WorkLoop, public NetIOServicePnP {
 public:
  explicit AudioServiceApp(NetIOServiceClientFactory factory, DataStoreService::Options options = {});
  // Deletes the bridges in list order.
  ~AudioServiceApp() override;

  // On the main thread, from the device watch.
  void ServiceAdded(const NetIOService& service) override;
  void ServiceRemoved(const NetIOService& service) override;

  const std::list<std::unique_ptr<AudioDeviceClient>>& Bridges() const { return bridges_; }

 private:
  std::list<std::unique_ptr<AudioDeviceClient>>::iterator FindClient(const NetIOService& service);

  NetIOServiceClientFactory factory_;
  DataStoreService::Options options_;
  std::list<std::unique_ptr<AudioDeviceClient>> bridges_;
};

// The program's entry: one copy per user session, named mutex
// "TessaroAudioService"; returns 0 in every case.
int AudioServiceMain(const NetIOServiceClientFactory& factory);
