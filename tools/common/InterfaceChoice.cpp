#include "tools/common/InterfaceChoice.h"

#include <algorithm>
#include <limits>

#include "DriverCommon/Client/NetIOServiceClient.h"
#include "DriverCommon/Client/NetIOUserServiceHost.h"
#include "HTTPProxy/DatastorePost.h"
#include "WDM/public/ControlRecords.h"
#include "tools/command-line/RigCheck.h"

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

}  // namespace

std::string SetEngineProperties(const InterfaceInfo& interface, const AudioEngineProperties& properties,
                                std::unique_ptr<NetIOServiceClient>* keep) {
  const NetIOService service(interface.serviceId);
  auto client = NetIOServiceClient::Create(service, kClientTypeKernel, nullptr, nullptr);
  if (!client->Open()) return "the driver refused a 'KERN' client";
  if (properties.fCurrentSamplingRate != -1 &&
      !HTTPProxy::PostDatastoreValue(*client, HTTPProxy::SamplingRatePath(service.UID()),
                                     std::to_string(properties.fCurrentSamplingRate))) {
    client->Close();
    return "its clock could not be set to " + std::to_string(properties.fCurrentSamplingRate) + " Hz";
  }
  AudioEngineProperties wanted = properties;
  const bool accepted = client->SetAudioEngineProperties(&wanted);
  if (accepted && keep) {
    *keep = std::move(client);
    return "";
  }
  client->Close();
  return accepted ? "" : "the engine refused the properties";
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
    std::string refused = SetEngineProperties(interface, properties, &choice.settings);
    if (refused.empty()) {
      choice.chosen = interface;
      return choice;
    }
    choice.refusals.push_back({interface, refused});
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
