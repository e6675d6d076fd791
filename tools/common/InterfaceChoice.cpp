#include "tools/common/InterfaceChoice.h"

#include <algorithm>
#include <limits>

#include "DriverCommon/Client/NetIOServiceClient.h"
#include "DriverCommon/Client/NetIOUserServiceHost.h"
#include "HTTPProxy/DatastorePost.h"
#include "WDM/public/ControlRecords.h"
#include "tools/command-line/RigCheck.h"
#include "tools/common/InterfaceClock.h"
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

// How often a wait for the settings service looks at the clock, which
// announces nothing when another program sets it.
constexpr std::chrono::milliseconds kClockLook{20};
// How often a tool sets the engine to the clock's rate before it leaves it at
// the rate it found last (another program setting the clock each time).
constexpr int kClockFollowings = 8;

// What came of a rate a program set: nothing refused once the engine runs at it.
struct RateOutcome {
  std::string refused;
  bool replaced = false;  // another program set another rate since; `refused` names it
};

RateOutcome Replaced(std::int32_t rate) { return {AnotherProgramSet(rate), true}; }

// The rate the clock of the interface in `slot` is set to; none when the
// kernel host does not say (an interface it does not list).
std::optional<std::int32_t> ClockSetRate(int slot) {
  std::string problem;
  const auto clock = ReadInterfaceClock(slot, &problem);
  if (!clock) return std::nullopt;
  return clock->setRate;
}

// Where the settings service runs: waits until it has set the engine that
// `watch` hears to `rate`, which this program set the clock of the interface
// in `slot` to. Empty then; else why not, at once when another program set
// the clock to another rate meanwhile.
RateOutcome AwaitService(EngineWatch& watch, int slot, std::int32_t rate) {
  RateOutcome outcome;
  const auto settled = [&](const AudioEngineProperties& engine) {
    if (const auto set = ClockSetRate(slot); set && *set != rate) {
      outcome = Replaced(*set);
      return true;
    }
    return RunsAt(engine, rate);
  };
  if (watch.WaitUntil(settled, kSettingsServicePatience, kClockLook)) return outcome;
  return {"the settings service did not set its engine to " + std::to_string(rate) + " Hz within " +
          std::to_string(kSettingsServicePatience.count()) + " s of its clock taking the rate"};
}

// Where no settings service runs, nothing sets the engine to the rate of
// the interface's clock but the program that set the clock: `client` (a
// 'KERN' one) sets the engine to the rate the clock of the interface in
// `slot` holds, looking at the clock again after, as another program may set
// it meanwhile. Empty when the engine was left at `rate`; else why not.
RateOutcome FollowClock(NetIOServiceClient& client, int slot, std::int32_t rate) {
  std::int32_t followed = rate;
  for (int round = 0; round < kClockFollowings; ++round) {
    followed = ClockSetRate(slot).value_or(followed);
    AudioEngineProperties engine = kUnchangedProperties;
    engine.fCurrentSamplingRate = engine.fConfiguredSamplingRate = followed;
    if (!client.SetAudioEngineProperties(&engine)) return {"the engine refused the rate " + std::to_string(followed)};
    if (ClockSetRate(slot).value_or(followed) == followed) break;
  }
  return followed == rate ? RateOutcome{} : Replaced(followed);
}

// Sets the interface's clock to `rate` through its datastore; where the
// settings service runs, waits for it to set the engine to the rate. Empty
// when done (without the service, the engine is the caller's to set); else
// why not.
RateOutcome SetClock(EngineWatch& watch, const InterfaceInfo& interface, const AudioEngineProperties& now,
                     std::int32_t rate, std::optional<ClockChange>* clock) {
  NetIOServiceClient& client = watch.Client();
  const std::string text = std::to_string(rate);
  // Sent even when the engine runs at the rate already: the clock may not (a
  // rig without the settings service leaves the engine as it was), and an
  // interface that has it takes the same value as no change.
  if (!HTTPProxy::PostDatastoreValue(client, HTTPProxy::SamplingRatePath(client.GetService().UID()), text)) {
    return {"its clock could not be set to " + text + " Hz"};
  }
  if (!RunsAt(now, rate)) *clock = ClockChange{now.fCurrentSamplingRate, rate};
  const int slot = interface.listed.slot;
  if (SettingsServiceRuns()) return AwaitService(watch, slot, rate);
  // The interface took the post before the driver answered it.
  const auto set = ClockSetRate(slot);
  return !set || *set == rate ? RateOutcome{} : Replaced(*set);
}

}  // namespace

std::string ClockChange::Describe() const {
  return "the interface's clock was set from " + std::to_string(from) + " Hz to " + std::to_string(to) + " Hz";
}

std::string ClockChange::LeftSo() const { return Describe() + " and stays so, though nothing was recorded"; }

std::string ClockLeftChanged(const std::optional<ClockChange>& clock, int slot) {
  if (!clock) return "";
  // Another program may have set the clock to another rate since.
  const auto set = ClockSetRate(slot);
  if (set && *set != clock->to) return "; " + AnotherProgramSet(*set);
  return "; " + clock->LeftSo();
}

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
  const std::int32_t rate = properties.fCurrentSamplingRate;
  const bool rateGiven = rate != kUnchangedProperties.fCurrentSamplingRate;
  RateOutcome outcome;
  if (!rateGiven) {
    // Both fields, as the settings service sets them: the rate the interface runs.
    wanted.fCurrentSamplingRate = wanted.fConfiguredSamplingRate = now.fCurrentSamplingRate;
  } else {
    outcome = SetClock(*watch, interface, now, rate, &setting.clock);
  }
  if (outcome.refused.empty() && !watch->Client().SetAudioEngineProperties(&wanted)) {
    outcome.refused = "the engine refused the properties";
  }
  // Without the service the engine took the rate with the rest; another
  // program may have set the clock to another meanwhile, and the engine
  // follows the clock.
  if (outcome.refused.empty() && rateGiven && !SettingsServiceRuns()) {
    outcome = FollowClock(watch->Client(), interface.listed.slot, rate);
  }
  if (!outcome.refused.empty()) {
    // A program whose rate another one replaced says that alone: the clock is not its any more.
    setting.refused =
        outcome.refused + (outcome.replaced ? "" : ClockLeftChanged(setting.clock, interface.listed.slot));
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

std::string AwaitEngineAtRate(const InterfaceInfo& interface, std::int32_t rate) {
  const bool service = SettingsServiceRuns();
  // Without the service this program sets the engine, which only a 'KERN' client may.
  EngineWatch watch(NetIOService(interface.serviceId), service ? kClientTypeASIO : kClientTypeKernel);
  if (!watch.Open()) return "the driver refused a client to watch the engine";
  const RateOutcome outcome = service ? AwaitService(watch, interface.listed.slot, rate)
                                      : FollowClock(watch.Client(), interface.listed.slot, rate);
  return outcome.refused;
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

std::optional<std::int32_t> EngineRateOf(int slot) {
  for (const auto& interface : ListInterfaces().interfaces) {
    if (slot == 0 || interface.listed.slot != slot) continue;
    auto client = NetIOServiceClient::Create(NetIOService(interface.serviceId), kClientTypeASIO, nullptr, nullptr);
    AudioEngineProperties properties{};
    const bool read = client->Open() && client->GetAudioEngineProperties(&properties);
    if (client->IsOpen()) client->Close();
    if (read) return properties.fCurrentSamplingRate;
  }
  return std::nullopt;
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
