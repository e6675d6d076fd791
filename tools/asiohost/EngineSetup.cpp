#include "tools/asiohost/EngineSetup.h"

#include "DriverCommon/NetIOServiceClient.h"
#include "DriverCommon/NetIOUserServiceHost.h"
#include "WDM/public/ControlRecords.h"

namespace asiohost {

namespace {

// Safety offsets in and out, in frames, as the settings service sets them.
constexpr int kSafetyOffset = 32;

}  // namespace

bool ConfigureEngine(const EngineSettings& settings, std::string* problem) {
  auto& host = NetIOUserServiceHost::Instance();
  if (!host.Open()) {
    *problem = "the control device is not there (is the kernel host running with this root?)";
    return false;
  }
  auto ids = host.MatchServices(kDeviceServiceClassName);
  if (ids.empty()) {
    *problem = "no interface is plugged";
    return false;
  }
  auto client = NetIOServiceClient::Create(NetIOService(ids[0]), kClientTypeKernel, nullptr, nullptr);
  if (!client->Open()) {
    *problem = "cannot open a 'KERN' client on the interface";
    return false;
  }
  // Clock locked, interrupt pacing, the rate both current and configured, all channels calculated.
  AudioEngineProperties wanted{1,
                               0,
                               1,
                               settings.rate,
                               settings.rate,
                               settings.channels,
                               settings.channels,
                               settings.channels,
                               settings.channels,
                               settings.framesPerPeriod,
                               kSafetyOffset,
                               kSafetyOffset};
  const bool accepted = client->SetAudioEngineProperties(&wanted);
  client->Close();
  if (!accepted) *problem = "the engine refused the properties";
  return accepted;
}

}  // namespace asiohost
