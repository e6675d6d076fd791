#include "tools/common/InterfaceChoice.h"

#include <algorithm>
#include <limits>

#include "DriverCommon/Client/NetIOServiceClient.h"
#include "DriverCommon/Client/NetIOUserServiceHost.h"
#include "HTTPProxy/DatastorePost.h"
#include "WDM/public/ControlRecords.h"
#include "tools/command-line/RigCheck.h"
#include "tools/common/SettingsService.h"

namespace tools {
namespace {

// The interface as the kernel host lists the one with `identifier`.
RigInterface Listed(const RigInterfaces& rig, const std::string& identifier) {
  for (const auto& interface : rig.interfaces) {
    if (interface.identifier == identifier) return interface;
  }
  return {0, identifier.empty() ? "no identifier" : identifier, "model not listed", "bus not listed", ""};
}

// The interfaces by slot; those the kernel host does not list (slot 0) last.
std::vector<InterfaceInfo> InSlotOrder(std::vector<InterfaceInfo> interfaces) {
  const auto place = [](const InterfaceInfo& interface) {
    return interface.listed.slot == 0 ? std::numeric_limits<int>::max() : interface.listed.slot;
  };
  std::stable_sort(interfaces.begin(), interfaces.end(),
                   [&place](const InterfaceInfo& a, const InterfaceInfo& b) { return place(a) < place(b); });
  return interfaces;
}

// Where the settings service runs, waits for it to set the engine that
// `watch` hears to `rate`; empty when done, else why not.
std::string AwaitService(EngineWatch& watch, std::int32_t rate) {
  if (!SettingsServiceRuns() ||
      watch.WaitUntil([rate](const AudioEngineProperties& p) { return RunsAt(p, rate); }, kSettingsServicePatience)) {
    return "";
  }
  return "the settings service did not set its engine to " + std::to_string(rate) + " Hz within " +
         std::to_string(kSettingsServicePatience.count()) + " s of its clock taking the rate";
}

// Sets the interface's clock to `rate` through its datastore, and where the
// settings service runs, waits for it to set the engine to the rate; empty
// when done, else why not.
std::string SetClock(EngineWatch& watch, const AudioEngineProperties& now, std::int32_t rate,
                     std::optional<ClockChange>* clock) {
  NetIOServiceClient& client = watch.Client();
  const std::string text = std::to_string(rate);
  // Sent even when the engine runs at the rate already: the clock may not (a
  // rig without the settings service leaves the engine as it was), and an
  // interface that has it takes the same value as no change.
  if (!HTTPProxy::PostDatastoreValue(client, HTTPProxy::SamplingRatePath(client.GetService().UID()), text)) {
    return "its clock could not be set to " + text + " Hz";
  }
  if (RunsAt(now, rate)) return "";
  *clock = ClockChange{now.fCurrentSamplingRate, rate};
  return AwaitService(watch, rate);
}

}  // namespace

std::string ClockChange::Describe() const {
  return "the interface's clock was set from " + std::to_string(from) + " Hz to " + std::to_string(to) + " Hz";
}

std::string ClockChange::LeftSo() const { return Describe() + " and stays so, though nothing was recorded"; }

std::string ClockLeftChanged(const std::optional<ClockChange>& clock) { return clock ? "; " + clock->LeftSo() : ""; }

EngineSetting SetEngineProperties(const InterfaceInfo& interface, const AudioEngineProperties& properties) {
  EngineSetting setting;
  auto watch = std::make_unique<EngineWatch>(NetIOService(interface.serviceId), kClientTypeKernel);
  AudioEngineProperties now{};
  if (!watch->Open()) {
    setting.refused = "the driver refused a 'KERN' client";
  } else if (!watch->Client().GetAudioEngineProperties(&now)) {
    setting.refused = "the engine properties cannot be read";
  }
  if (!setting.refused.empty()) return setting;
  AudioEngineProperties wanted = properties;
  if (properties.fCurrentSamplingRate == kUnchangedProperties.fCurrentSamplingRate) {
    // Both fields, as the settings service sets them: the rate the interface runs.
    wanted.fCurrentSamplingRate = wanted.fConfiguredSamplingRate = now.fCurrentSamplingRate;
  } else {
    setting.refused = SetClock(*watch, now, properties.fCurrentSamplingRate, &setting.clock);
  }
  if (setting.refused.empty() && !watch->Client().SetAudioEngineProperties(&wanted)) {
    setting.refused = "the engine refused the properties";
  }
  if (!setting.refused.empty()) {
    setting.refused += ClockLeftChanged(setting.clock);
    return setting;
  }
  setting.client = std::move(watch);
  return setting;
}

std::string WhyNoAudioClient(const InterfaceInfo& interface) {
  auto client = NetIOServiceClient::Create(NetIOService(interface.serviceId), kClientTypeASIO, nullptr, nullptr);
  if (!client->Open()) return "the driver refused an 'IOIO' client";
  AudioEngineProperties properties{};
  ChannelNames names{};
  std::string problem;
  if (!client->GetAudioEngineProperties(&properties)) {
    problem = "the engine properties cannot be read";
  } else if (!client->GetChannelNames(&names)) {
    problem = "the channel names cannot be read";
  }
  client->Close();
  return problem;
}

std::string AwaitSettingsService(const InterfaceInfo& interface, std::int32_t rate) {
  EngineWatch watch(NetIOService(interface.serviceId), kClientTypeASIO);
  if (!watch.Open()) return "the driver refused an 'IOIO' client to watch the engine";
  return AwaitService(watch, rate);
}

InterfaceList ListInterfaces() {
  InterfaceList list;
  list.rig = ListRigInterfaces();
  auto& host = NetIOUserServiceHost::Instance();
  if (!host.Open()) {
    list.problem = "no kernel host runs in " + DescribeRoot() + "; start the rig, or name its root";
    return list;
  }
  for (std::uint32_t id : host.MatchServices(kDeviceServiceClassName)) {
    list.interfaces.push_back({id, Listed(list.rig, NetIOService(id).UID())});
  }
  if (list.interfaces.empty()) list.problem = "no interface is plugged into the rig in " + DescribeRoot();
  return list;
}

InterfaceChoice ChooseInterface(const std::string& wanted, const AudioEngineProperties& properties) {
  InterfaceChoice choice;
  InterfaceList list = ListInterfaces();
  if (!list.problem.empty()) {
    choice.problem = list.problem;
    return choice;
  }
  // Without the kernel host's listing no slot or identifier can be found: a
  // busy host is no missing interface.
  if (!wanted.empty() && !list.rig.problem.empty()) {
    choice.problem = list.rig.problem;
    return choice;
  }
  const RigInterface* named = wanted.empty() ? nullptr : FindInterface(list.rig, wanted, &choice.problem);
  if (!wanted.empty() && !named) return choice;
  const std::string identifier = named ? named->identifier : "";
  for (const auto& interface : InSlotOrder(list.interfaces)) {
    if (!identifier.empty() && interface.listed.identifier != identifier) continue;
    EngineSetting setting = SetEngineProperties(interface, properties);
    if (setting.refused.empty()) {
      choice.chosen = interface;
      choice.settings = std::move(setting.client);
      choice.clock = setting.clock;
      return choice;
    }
    choice.refusals.push_back({interface, setting.refused});
  }
  choice.problem = choice.refusals.empty() ? "the driver does not run the interface in " + named->Describe()
                                           : "no interface could be used:\n" + DescribeRefusals(choice.refusals);
  return choice;
}

std::string DescribeRefusals(const std::vector<Refusal>& refusals) {
  std::string text;
  for (const auto& refusal : refusals) {
    if (!text.empty()) text += "\n";
    text += "  " + refusal.interface.Describe() + ": " + refusal.what;
  }
  return text;
}

}  // namespace tools
