#include "tools/asiohost/EngineSetup.h"

#include <cstdint>
#include <string>

#include "AVBAudioService/AudioDeviceClient.h"
#include "DriverCommon/WorkLoop/WorkLoop.h"
#include "WDM/public/ControlRecords.h"
#include "tools/common/InterfaceChoice.h"
#include "tools/common/SettingsService.h"

namespace asiohost {

namespace {

// Safety offsets in and out, in frames, as the settings service sets them.
constexpr int kSafetyOffset = 32;

// How long the interface's datastore may take to arrive and give names.
constexpr std::uint32_t kNamesPatienceMilliseconds = 20000;

// Ends the loop once the bridge has built names from the mirror. The mirror
// tells its subscribers in the order they came, and the bridge came first, so
// by then the bridge has also handed the names to the driver.
class NamesWatch : public DataStore::Client {
 public:
  NamesWatch(const AudioDeviceClient& bridge, WorkLoop& loop) : bridge_(bridge), loop_(loop) {}

  void OnDataStoreChanged() override {
    if (!bridge_.InputNames()[0].name.empty()) {
      sent_ = true;
      loop_.Stop();
    }
  }

  bool Sent() const { return sent_; }

 private:
  const AudioDeviceClient& bridge_;
  WorkLoop& loop_;
  bool sent_ = false;
};

// The driver keeps the names it was last given and starts with none; the
// settings service builds them from the interface's datastore. Without that
// service one pass of its bridge gives them, with the properties the
// datastore holds, which the caller then sets as it wants them. (Beside the
// service the bridge would hear nothing: the interface's answers go to the
// first 'KERN' client, the service's.)
std::string GiveChannelNames(const tools::InterfaceInfo& interface) {
  WorkLoop loop;
  AudioDeviceClient bridge(NetIOService(interface.serviceId), NetIOServiceClient::Create);
  if (!bridge.Open(&loop)) return "the driver refused a 'KERN' client";
  NamesWatch watch(bridge, loop);
  watch.Attach(&bridge.mirror());
  WorkLoopItem patience([](WorkLoopItem*, void* context) { static_cast<WorkLoop*>(context)->Stop(); }, &loop);
  loop.ScheduleAfter(&patience, kNamesPatienceMilliseconds, false);
  loop.Run();
  loop.Cancel(&patience);
  patience.WaitUntilIdle();
  return watch.Sent() ? "" : "no channel names came from the interface's datastore";
}

}  // namespace

bool ConfigureEngine(const EngineSettings& settings, std::string* done, int* rate) {
  // The driver takes the first interface it lists (the one plugged in earliest), so that is the one to set up.
  auto list = tools::ListInterfaces();
  if (!list.problem.empty()) {
    *done = list.problem;
    return false;
  }
  const tools::InterfaceInfo& first = list.interfaces.front();
  if (!tools::SettingsServiceRuns()) {
    if (std::string refused = GiveChannelNames(first); !refused.empty()) {
      *done = first.Describe() + ": " + refused;
      return false;
    }
  }
  // Clock locked, interrupt pacing, the rate both current and configured, all channels calculated.
  const std::int32_t wantedRate = settings.rate.value_or(kUnchangedProperties.fCurrentSamplingRate);
  const AudioEngineProperties wanted{1,
                                     0,
                                     1,
                                     wantedRate,
                                     wantedRate,
                                     settings.channels,
                                     settings.channels,
                                     settings.channels,
                                     settings.channels,
                                     settings.framesPerPeriod,
                                     kSafetyOffset,
                                     kSafetyOffset};
  tools::EngineSetting setting = tools::SetEngineProperties(first, wanted);
  AudioEngineProperties now{};
  if (setting.refused.empty() && !setting.client->Client().GetAudioEngineProperties(&now)) {
    setting.refused = "the engine properties cannot be read";
  }
  if (!setting.refused.empty()) {
    *done = first.Describe() + ": " + setting.refused;
    return false;
  }
  *done = first.Describe();
  *rate = now.fCurrentSamplingRate;
  return true;
}

}  // namespace asiohost
