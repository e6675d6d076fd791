#pragma once
// The interfaces a tool can use, as the driver reports them, each with its
// slot, model and bus as the kernel host lists it, and the choice of one: the
// interface asked for by its slot or identifier, else the lowest slot whose engine
// accepts the wanted properties. Whatever refused is kept, so the tool can say
// which interface refused what.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DriverCommon/Client/NetIOServiceClient.h"
#include "WDM/public/ClientRecords.h"
#include "tools/command-line/RigInterfaces.h"

namespace tools {

struct InterfaceInfo {
  std::uint32_t serviceId = 0;
  RigInterface listed;  // by the identifier the driver reports

  std::string Describe() const { return listed.Describe(); }
};

struct Refusal {
  InterfaceInfo interface;
  std::string what;
};

struct InterfaceList {
  std::vector<InterfaceInfo> interfaces;
  RigInterfaces rig;
  std::string problem;  // set when the driver cannot be reached or has none
};

// Every interface the driver runs now, in the driver's order.
InterfaceList ListInterfaces();

struct InterfaceChoice {
  std::optional<InterfaceInfo> chosen;
  // The 'KERN' client that set the properties on the chosen interface, still
  // open: closing it while audio starts would disturb the engine's first periods.
  std::unique_ptr<NetIOServiceClient> settings;
  std::vector<Refusal> refusals;
  std::string problem;  // set when none was chosen
};

// `wanted` names a slot or an identifier; empty takes the lowest slot that accepts
// (not the driver's order, in which an interface plugged again comes last).
// The properties are set as the settings service sets them, through a 'KERN' client.
InterfaceChoice ChooseInterface(const std::string& wanted, const AudioEngineProperties& properties);

// Empty when the engine of `interface` took the properties; else what refused them.
// With `keep`, the open 'KERN' client that set them goes there. Properties that
// name a sample rate first set the interface's clock to it, as a host program
// does (through its datastore; the clock takes it at its next start of
// audio): an engine told a rate the clock does not run would hand over audio
// at the clock's rate as if it were at its own.
std::string SetEngineProperties(const InterfaceInfo& interface, const AudioEngineProperties& properties,
                                std::unique_ptr<NetIOServiceClient>* keep = nullptr);

// Empty when an audio client ('IOIO', as the low-latency driver opens) can open
// on `interface` and read its engine properties and channel names; else what refused.
std::string WhyNoAudioClient(const InterfaceInfo& interface);

// The lines a tool prints when it could not use an interface.
std::string DescribeRefusals(const std::vector<Refusal>& refusals);

}  // namespace tools
