#pragma once
// The interfaces a tool can use, as the driver reports them, each with its
// slot, model and bus as the kernel host lists it, and the choice of one: the
// interface asked for by its slot or identifier, else the lowest slot whose engine
// accepts the wanted properties. Whatever refused is kept, so the tool can say
// which interface refused what.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "WDM/public/ClientRecords.h"
#include "tools/command-line/RigInterfaces.h"
#include "tools/common/EngineWatch.h"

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

// An interface's clock set to another rate for a tool; it stays so after the tool.
struct ClockChange {
  std::int32_t from = 0;
  std::int32_t to = 0;

  // "the interface's clock was set from 48000 Hz to 44100 Hz"
  std::string Describe() const;
  // What a tool that recorded nothing says of it: Describe() and that it stays so.
  std::string LeftSo() const;
};

// What a tool that ends before it recorded anything adds to its last line:
// nothing, or "; " and what it did to the clock of the interface in `slot`,
// or that another program set the clock to another rate since.
std::string ClockLeftChanged(const std::optional<ClockChange>& clock, int slot);

// How long the settings service may take to set an engine to the rate its interface took.
inline constexpr std::chrono::seconds kSettingsServicePatience{5};

struct EngineSetting {
  std::string refused;  // empty when the engine took the properties; else what refused them
  // The 'KERN' client that set them, still open once they are set.
  std::unique_ptr<EngineWatch> client;
  std::optional<ClockChange> clock;
};

// Sets the engine of `interface` as the settings service sets it, through a
// 'KERN' client. Properties that name no sample rate (-1) keep the one the
// engine runs. One that names a rate sets the interface's clock to it first,
// as a host program does (through its datastore; the clock takes it at its
// next start of audio): an engine told a rate the clock does not run would
// hand over audio at the clock's rate as if it were at its own. When the
// engine runs at another rate, the settings service, where it runs, sets the
// engine to the new one (once; its answer drops the engine's clients), and
// the rest of the properties follow only then, so no take of the tool's is
// dropped by that answer; without the service they are set with the rate.
// When another program sets the clock to another rate meanwhile, that is
// what is refused: "another program set the rate to 44100 Hz" (without the
// service the engine is left at the clock's rate).
EngineSetting SetEngineProperties(const InterfaceInfo& interface, const AudioEngineProperties& properties);

// Empty once the engine of `interface`, whose clock this program set to
// `rate`, runs at the rate too: where the settings service runs it sets the
// engine to a rate the interface took, dropping the engine's clients as it
// does (a take that starts after that is not dropped by it), and this waits
// for it; where none runs this sets the engine to the clock's rate. Else why
// not, at once when another program set the clock to another rate meanwhile
// ("another program set the rate to 44100 Hz"; without the service the
// engine is left at that rate, the clock's).
std::string AwaitEngineAtRate(const InterfaceInfo& interface, std::int32_t rate);

struct InterfaceChoice {
  std::optional<InterfaceInfo> chosen;
  // The 'KERN' client that set the properties on the chosen interface, still
  // open: closing it while audio starts would disturb the engine's first periods.
  std::unique_ptr<EngineWatch> settings;
  // Set when the chosen interface's clock was set to another rate for the take.
  std::optional<ClockChange> clock;
  std::vector<Refusal> refusals;
  std::string problem;  // set when none was chosen
};

// `wanted` names a slot or an identifier; empty takes the lowest slot that accepts
// (not the driver's order, in which an interface plugged again comes last).
// The properties are set with SetEngineProperties.
InterfaceChoice ChooseInterface(const std::string& wanted, const AudioEngineProperties& properties);

// Empty when an audio client ('IOIO', as the low-latency driver opens) can open
// on `interface` and read its engine properties and channel names; else what refused.
std::string WhyNoAudioClient(const InterfaceInfo& interface);

// The rate the engine of the interface in `slot` (as the kernel host lists
// it) runs at; none when it cannot be read.
std::optional<std::int32_t> EngineRateOf(int slot);

// The lines a tool prints when it could not use an interface.
std::string DescribeRefusals(const std::vector<Refusal>& refusals);

}  // namespace tools
