#include "tools/common/InterfaceChoice.h"

#include <cstdlib>

#include "DriverCommon/Client/NetIOServiceClient.h"
#include "DriverCommon/Client/NetIOUserServiceHost.h"
#include "WDM/public/ControlRecords.h"
#include "platform/root/SystemRoot.h"

namespace tools {
namespace {

// Connection modes the driver reports for selector 3: 0 on PCI Express, 1 to 3 on USB.
constexpr std::uint32_t kNotReported = 0xFFFFFFFFu;

std::string BusOf(const NetIOService& service) {
  auto client = NetIOServiceClient::Create(service, kClientTypeTemporary, nullptr, nullptr);
  std::uint32_t mode = kNotReported;
  if (client->Open()) {
    if (!client->GetAudioEngineProperty(kSelectorConnectionMode, &mode)) mode = kNotReported;
    client->Close();
  }
  if (mode == 0) return "PCI Express";
  if (mode >= 1 && mode <= 3) return "USB";
  return "bus not reported";
}

}  // namespace

std::string SetEngineProperties(const InterfaceInfo& interface, const AudioEngineProperties& properties,
                                std::unique_ptr<NetIOServiceClient>* keep) {
  auto client = NetIOServiceClient::Create(NetIOService(interface.serviceId), kClientTypeKernel, nullptr, nullptr);
  if (!client->Open()) return "the driver refused a 'KERN' client";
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

std::string InterfaceInfo::Describe() const {
  return (identifier.empty() ? std::string("(no identifier)") : "'" + identifier + "'") + " on " + bus + " (service " +
         std::to_string(serviceId) + ")";
}

InterfaceList ListInterfaces() {
  InterfaceList list;
  auto& host = NetIOUserServiceHost::Instance();
  if (!host.Open()) {
    list.problem = "no kernel host runs in " + DescribeRoot() + "; start the rig, or name its root";
    return list;
  }
  for (std::uint32_t id : host.MatchServices(kDeviceServiceClassName)) {
    NetIOService service(id);
    list.interfaces.push_back({id, service.UID(), BusOf(service)});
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
  bool named = false;
  for (const auto& interface : list.interfaces) {
    if (!wanted.empty() && interface.identifier != wanted) continue;
    named = true;
    std::string refused = SetEngineProperties(interface, properties, &choice.settings);
    if (refused.empty()) {
      choice.chosen = interface;
      return choice;
    }
    choice.refusals.push_back({interface, refused});
  }
  if (!named) {
    choice.problem = "no interface has the identifier '" + wanted + "'; the rig has:";
    for (const auto& interface : list.interfaces) choice.problem += "\n  " + interface.Describe();
  } else {
    choice.problem = "no interface could be used:\n" + DescribeRefusals(choice.refusals);
  }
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
